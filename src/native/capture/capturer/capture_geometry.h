// The sizes the capturer works with: the frame rate it accepts, the size of
// the frames a stream makes of a window or a display, and where a source's
// image sits inside such a frame.
#pragma once

#include <cstdint>

namespace orvane::native::capture {

inline constexpr int kMaxOutputWidth = 3840;
inline constexpr int kMaxOutputHeight = 2160;

// Below 2 gives 1, above 60 gives 60.
int clampFrameRate(std::int64_t framesPerSecond);

struct OutputSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const OutputSize&, const OutputSize&) = default;
};

// A display of the given pixels, shrunk to fit 3840 x 2160 with its aspect
// kept; both sides even and at least 2.
OutputSize displayOutputSize(double pixelWidth, double pixelHeight);
// A window frame in points at the screen's scale (1 when not positive); each
// side capped on its own, both even and at least 2.
OutputSize windowOutputSize(double pointWidth, double pointHeight, double scale);

// Where an image of width x height lands when scaled to fit a frame (aspect
// kept, centred, black around it). Position and size are even so the 4:2:0
// chroma planes line up.
struct ContentPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1;
  friend bool operator==(const ContentPlacement&, const ContentPlacement&) = default;
};
ContentPlacement fitContent(int width, int height, int frameWidth, int frameHeight);

}  // namespace orvane::native::capture
