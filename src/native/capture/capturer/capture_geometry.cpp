/*
 * Turns source sizes into frame sizes and places an image within a frame, in functions that share
 * no state. Output sizes pass through nearest, which makes an int of a double, and then finish,
 * which applies floor, cap and evenness. fitContent does its own clamping against the frame it is
 * given.
 */
#include "native/capture/capturer/capture_geometry.h"

#include <algorithm>
#include <cmath>

namespace orvane::native::capture {
namespace {

// Halves away from zero, saturated to the int range.
int nearest(double value) {
  // NaN and minus infinity give 0, plus infinity the width cap; casting them to int would be
  // undefined.
  if (!std::isfinite(value)) return value > 0 ? kMaxOutputWidth : 0;
  const double rounded = std::round(value);
  return static_cast<int>(std::clamp(rounded, -1e9, 1e9));
}

OutputSize finish(int width, int height) {
  if (width < 3) width = 2;
  if (height < 3) height = 2;
  width = std::min(width, kMaxOutputWidth);
  height = std::min(height, kMaxOutputHeight);
  // Clears the lowest bit, so 1001 becomes 1000; the mask holds 4094 at most, so the caps must
  // come first.
  return OutputSize{width & 0xFFE, height & 0xFFE};
}

int even(int value) { return value & ~1; }

}  // namespace

int clampFrameRate(std::int64_t framesPerSecond) {
  if (framesPerSecond < 2) return 1;
  if (framesPerSecond > 60) return 60;
  return static_cast<int>(framesPerSecond);
}

OutputSize displayOutputSize(double pixelWidth, double pixelHeight) {
  // Only the divisor is replaced: a zero side still reaches finish as 0 and comes out as 2.
  const double w = pixelWidth == 0 ? 1 : pixelWidth;
  const double h = pixelHeight == 0 ? 1 : pixelHeight;
  const double factor = std::min({1.0, kMaxOutputWidth / w, kMaxOutputHeight / h});
  return finish(nearest(pixelWidth * factor), nearest(pixelHeight * factor));
}

OutputSize windowOutputSize(double pointWidth, double pointHeight, double scale) {
  const double s = scale > 0 ? scale : 1;
  return finish(nearest(pointWidth * s), nearest(pointHeight * s));
}

ContentPlacement fitContent(int width, int height, int frameWidth, int frameHeight) {
  if (width <= 0 || height <= 0 || frameWidth <= 0 || frameHeight <= 0) {
    return ContentPlacement{0, 0, 0, 0, 0};
  }
  const double scale = std::min(static_cast<double>(frameWidth) / width, static_cast<double>(frameHeight) / height);
  const int w = std::clamp(even(nearest(width * scale)), 2, even(frameWidth));
  const int h = std::clamp(even(nearest(height * scale)), 2, even(frameHeight));
  return ContentPlacement{even((frameWidth - w) / 2), even((frameHeight - h) / 2), w, h, scale};
}

}  // namespace orvane::native::capture
