/*
 * Reduces a decoded frame to the one pixel at its centre and compares two such colours channel by
 * channel. centreColour checks the buffer against the frame's layout, finds the pixel's bytes for
 * that layout and, for YUV, converts them through fromYuv and rgbOf.
 */
#include "frame_colour.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvane::phone {
namespace {

// Rounds, then clamps: YUV input can land outside RGB, so -0.2 becomes 0 and 260 becomes 255
// instead of spilling into the next channel.
std::uint32_t rgbOf(double r, double g, double b) {
  auto channel = [](double v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
  return channel(r) << 16 | channel(g) << 8 | channel(b);
}

std::uint32_t fromYuv(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  const double d = u - 128.0;
  const double e = v - 128.0;
  return rgbOf(y + 1.402 * e, y - 0.344136 * d - 0.714136 * e, y + 1.772 * d);
}

}  // namespace

std::optional<std::uint32_t> centreColour(const rtc::VideoFrame& frame) {
  if (!frame.data || frame.data->size() != rtc::frameByteSize(frame.format, frame.width, frame.height)) {
    return std::nullopt;
  }
  const Bytes& bytes = *frame.data;
  const auto width = static_cast<std::size_t>(frame.width);
  const auto height = static_cast<std::size_t>(frame.height);
  const std::size_t x = width / 2;
  const std::size_t y = height / 2;
  if (frame.format == rtc::PixelFormat::bgrx) {
    const std::size_t at = (y * width + x) * 4;
    return static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           bytes[at];
  }
  const std::size_t luma = width * height;
  const std::size_t chromaWidth = (width + 1) / 2;
  const std::size_t chromaHeight = (height + 1) / 2;
  // One chroma sample covers 2x2 pixels. At 33x17 the centre is (16, 8) and chromaWidth is 17, so
  // this is 4 * 17 + 8 = 76.
  const std::size_t chromaAt = (y / 2) * chromaWidth + x / 2;
  const std::uint8_t yValue = bytes[y * width + x];
  if (frame.format == rtc::PixelFormat::nv12) {
    return fromYuv(yValue, bytes[luma + chromaAt * 2], bytes[luma + chromaAt * 2 + 1]);
  }
  return fromYuv(yValue, bytes[luma + chromaAt], bytes[luma + chromaWidth * chromaHeight + chromaAt]);
}

bool noticeablyDifferent(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    // Signed, so the gap may be negative.
    const int gap = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
    if (std::abs(gap) > kNoticeableColourStep) return true;
  }
  return false;
}

}  // namespace orvane::phone
