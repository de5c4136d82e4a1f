/*
 * Checks rectangles for usable edges and size, and measures overlap, giving 0 for none.
 */
#include "native/host_bridge/desktop/geometry.h"

#include <algorithm>

namespace orvane::native {

bool isUsableFrame(const Rect& frame) {
  if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || !std::isfinite(frame.maxX()) ||
      !std::isfinite(frame.maxY())) {
    return false;
  }
  // A positive width can vanish in rounding: at x = 1e20, width 1 leaves maxX() equal to x, so the
  // edges are compared too.
  return frame.width > 0 && frame.height > 0 && frame.maxX() > frame.x && frame.maxY() > frame.y;
}

double intersectionArea(const Rect& a, const Rect& b) {
  double left = std::max(a.x, b.x);
  double top = std::max(a.y, b.y);
  double right = std::min(a.maxX(), b.maxX());
  double bottom = std::min(a.maxY(), b.maxY());
  if (!(right > left) || !(bottom > top)) return 0;
  double area = (right - left) * (bottom - top);
  return std::isfinite(area) ? area : 0;
}

}  // namespace orvane::native
