#include "native/capture/x11/bgrx_to_i420.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvane::native::capture {
namespace {

inline std::uint8_t lumaOf(int r, int g, int b) { return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }

// Chroma of the sums of four pixels.
inline std::uint8_t blueDifference(int r4, int g4, int b4) {
  return static_cast<std::uint8_t>(((-38 * r4 - 74 * g4 + 112 * b4 + 512) >> 10) + 128);
}
inline std::uint8_t redDifference(int r4, int g4, int b4) {
  return static_cast<std::uint8_t>(((112 * r4 - 94 * g4 - 18 * b4 + 512) >> 10) + 128);
}

struct Planes {
  std::uint8_t* y;
  std::uint8_t* u;
  std::uint8_t* v;
  int yStride;
  int cStride;
};

// Converts the placement's rows; columns and rows map to source pixels
// through xs and the row lookup (identity when unscaled).
template <bool Scaled>
void convertRows(const std::uint8_t* pixels, int stride, const ContentPlacement& p, const std::vector<int>& xs,
                 const std::vector<int>& ys, const Planes& out) {
  for (int row = 0; row < p.height; row += 2) {
    const std::uint8_t* src0 = pixels + static_cast<std::ptrdiff_t>(Scaled ? ys[row] : row) * stride;
    const std::uint8_t* src1 = pixels + static_cast<std::ptrdiff_t>(Scaled ? ys[row + 1] : row + 1) * stride;
    std::uint8_t* y0 = out.y + static_cast<std::ptrdiff_t>(p.y + row) * out.yStride + p.x;
    std::uint8_t* y1 = y0 + out.yStride;
    std::uint8_t* u = out.u + static_cast<std::ptrdiff_t>((p.y + row) / 2) * out.cStride + p.x / 2;
    std::uint8_t* v = out.v + static_cast<std::ptrdiff_t>((p.y + row) / 2) * out.cStride + p.x / 2;
    for (int col = 0; col < p.width; col += 2) {
      const int a = (Scaled ? xs[col] : col) * 4;
      const int b = (Scaled ? xs[col + 1] : col + 1) * 4;
      const int b00 = src0[a], g00 = src0[a + 1], r00 = src0[a + 2];
      const int b01 = src0[b], g01 = src0[b + 1], r01 = src0[b + 2];
      const int b10 = src1[a], g10 = src1[a + 1], r10 = src1[a + 2];
      const int b11 = src1[b], g11 = src1[b + 1], r11 = src1[b + 2];
      y0[col] = lumaOf(r00, g00, b00);
      y0[col + 1] = lumaOf(r01, g01, b01);
      y1[col] = lumaOf(r10, g10, b10);
      y1[col + 1] = lumaOf(r11, g11, b11);
      const int r4 = r00 + r01 + r10 + r11;
      const int g4 = g00 + g01 + g10 + g11;
      const int b4 = b00 + b01 + b10 + b11;
      u[col / 2] = blueDifference(r4, g4, b4);
      v[col / 2] = redDifference(r4, g4, b4);
    }
  }
}

}  // namespace

YuvColor yuvOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return YuvColor{lumaOf(red, green, blue), blueDifference(red * 4, green * 4, blue * 4),
                  redDifference(red * 4, green * 4, blue * 4)};
}

rtc::VideoFrame bgrxToI420(const std::uint8_t* pixels, int stride, int width, int height, int frameWidth,
                           int frameHeight, const ContentPlacement& placement, std::int64_t timestampNs) {
  auto bytes = std::make_shared<Bytes>(rtc::frameByteSize(rtc::PixelFormat::i420, frameWidth, frameHeight));
  const std::size_t lumaSize = static_cast<std::size_t>(frameWidth) * frameHeight;
  const Planes out{bytes->data(), bytes->data() + lumaSize, bytes->data() + lumaSize + lumaSize / 4, frameWidth,
                   frameWidth / 2};
  const bool covers = placement.x == 0 && placement.y == 0 && placement.width == frameWidth &&
                      placement.height == frameHeight;
  if (!covers) {
    std::memset(out.y, 16, lumaSize);
    std::memset(out.u, 128, lumaSize / 2);
  }
  if (placement.width > 0 && placement.height > 0 && width > 0 && height > 0) {
    if (placement.width == width && placement.height == height) {
      convertRows<false>(pixels, stride, placement, {}, {}, out);
    } else {
      std::vector<int> xs(static_cast<std::size_t>(placement.width));
      std::vector<int> ys(static_cast<std::size_t>(placement.height));
      for (int i = 0; i < placement.width; ++i) {
        xs[static_cast<std::size_t>(i)] = std::min(width - 1, static_cast<int>((i + 0.5) * width / placement.width));
      }
      for (int i = 0; i < placement.height; ++i) {
        ys[static_cast<std::size_t>(i)] =
            std::min(height - 1, static_cast<int>((i + 0.5) * height / placement.height));
      }
      convertRows<true>(pixels, stride, placement, xs, ys, out);
    }
  }
  return rtc::VideoFrame{rtc::PixelFormat::i420, frameWidth, frameHeight, timestampNs, std::move(bytes)};
}

}  // namespace orvane::native::capture
