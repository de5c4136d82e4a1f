// The status-bar icon as the pixmaps a StatusNotifierItem carries: two
// overlapping rectangles, outlined when idle and filled while sharing.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::shell {

struct IconPixmap {
  int width = 0;
  int height = 0;
  // ARGB32, each pixel in network byte order (A, R, G, B).
  std::vector<std::uint8_t> argb;
};

std::vector<IconPixmap> statusIconPixmaps(bool filled);

}  // namespace orvane::shell
