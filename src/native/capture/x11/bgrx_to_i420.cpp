/*
 * Turns four-byte pixels into the three planes of an I420 frame with integer arithmetic. The entry
 * point lays the planes out in the caller's buffer, blackens them unless the image will cover the
 * frame, and works out which source pixels to pick when sizes differ. The rows are then converted
 * in pairs, because one chroma sample serves a block of two by two pixels.
 */
#include "native/capture/x11/bgrx_to_i420.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvane::native::capture {
namespace {

// The weights are in 256ths, and 128 rounds to nearest. White gives (220 * 255 + 128) >> 8 = 219,
// plus 16 is 235; black gives 16.
inline std::uint8_t lumaOf(int r, int g, int b) { return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }

// Chroma of the sums of four pixels.
inline std::uint8_t blueDifference(int r4, int g4, int b4) {
  // The inputs are sums of four, so the shift is 10 rather than 8 and the rounding term 512. Full
  // blue has b4 = 1020, giving 112 + 128 = 240. The weights add up to zero, so any grey gives 128.
  return static_cast<std::uint8_t>(((-38 * r4 - 74 * g4 + 112 * b4 + 512) >> 10) + 128);
}
inline std::uint8_t redDifference(int r4, int g4, int b4) {
  return static_cast<std::uint8_t>(((112 * r4 - 94 * g4 - 18 * b4 + 512) >> 10) + 128);
}

// Pointers into a single buffer owned elsewhere, with the bytes from one row to the next; u and v
// share cStride.
struct Planes {
  std::uint8_t* y;
  std::uint8_t* u;
  std::uint8_t* v;
  int yStride;
  int cStride;
};

// One row of luma; a separate loop the compiler can vectorise.
void lumaRow(const std::uint8_t* src, std::uint8_t* out, int width) {
  for (int col = 0; col < width; ++col) {
    const std::uint8_t* p = src + col * 4;
    out[col] = lumaOf(p[2], p[1], p[0]);
  }
}

// One row of each chroma plane from two rows of pixels.
void chromaRow(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* u, std::uint8_t* v, int halfWidth) {
  for (int col = 0; col < halfWidth; ++col) {
    // Eight bytes are two pixels, so a and b together cover the two by two block behind one chroma
    // sample.
    const std::uint8_t* a = src0 + col * 8;
    const std::uint8_t* b = src1 + col * 8;
    const int b4 = a[0] + a[4] + b[0] + b[4];
    const int g4 = a[1] + a[5] + b[1] + b[5];
    const int r4 = a[2] + a[6] + b[2] + b[6];
    u[col] = blueDifference(r4, g4, b4);
    v[col] = redDifference(r4, g4, b4);
  }
}

// Converts the placement's rows; scaled images first pick their pixels
// (nearest) into a row buffer.
void convertRows(const std::uint8_t* pixels, int stride, const ContentPlacement& p, const std::vector<int>* xs,
                 const std::vector<int>* ys, const Planes& out) {
  std::vector<std::uint8_t> picked;
  // Room for two rows of four-byte pixels, reused for each pair of rows.
  if (xs) picked.resize(static_cast<std::size_t>(p.width) * 8);
  // Needs an even placement height: each pass reads and writes row + 1 as well. Width, x and y
  // must be even too for the chroma to line up.
  for (int row = 0; row < p.height; row += 2) {
    const std::uint8_t* src0 = pixels + static_cast<std::ptrdiff_t>(ys ? (*ys)[row] : row) * stride;
    const std::uint8_t* src1 = pixels + static_cast<std::ptrdiff_t>(ys ? (*ys)[row + 1] : row + 1) * stride;
    if (xs) {
      std::uint8_t* row0 = picked.data();
      std::uint8_t* row1 = picked.data() + static_cast<std::ptrdiff_t>(p.width) * 4;
      for (int col = 0; col < p.width; ++col) {
        std::memcpy(row0 + col * 4, src0 + (*xs)[col] * 4, 4);
        std::memcpy(row1 + col * 4, src1 + (*xs)[col] * 4, 4);
      }
      src0 = row0;
      src1 = row1;
    }
    std::uint8_t* y0 = out.y + static_cast<std::ptrdiff_t>(p.y + row) * out.yStride + p.x;
    lumaRow(src0, y0, p.width);
    lumaRow(src1, y0 + out.yStride, p.width);
    // Chroma has half the rows and columns: with cStride 10 and p.y = 8, the first row starts at 4
    // * 10 = 40.
    const std::ptrdiff_t chroma = static_cast<std::ptrdiff_t>((p.y + row) / 2) * out.cStride + p.x / 2;
    chromaRow(src0, src1, out.u + chroma, out.v + chroma, p.width / 2);
  }
}

}  // namespace

YuvColor yuvOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // One colour stands for four equal pixels, so it goes through the same formulas as a converted
  // image and gives identical values.
  return YuvColor{lumaOf(red, green, blue), blueDifference(red * 4, green * 4, blue * 4),
                  redDifference(red * 4, green * 4, blue * 4)};
}

rtc::VideoFrame bgrxToI420(const std::uint8_t* pixels, int stride, int width, int height, int frameWidth,
                           int frameHeight, const ContentPlacement& placement, std::int64_t timestampNs,
                           std::shared_ptr<Bytes> into) {
  std::uint8_t* bytes = into->data();
  const std::size_t lumaSize = static_cast<std::size_t>(frameWidth) * frameHeight;
  // For a 20x20 frame, luma takes 400 bytes, u starts at 400 and v at 500, each with 100 bytes.
  const Planes out{bytes, bytes + lumaSize, bytes + lumaSize + lumaSize / 4, frameWidth, frameWidth / 2};
  // An empty image or placement leaves a black frame, and keeps the scaling below from dividing by
  // zero or picking index -1.
  const bool converts = placement.width > 0 && placement.height > 0 && width > 0 && height > 0;
  const bool covers = converts && placement.x == 0 && placement.y == 0 && placement.width == frameWidth &&
                      placement.height == frameHeight;
  if (!covers) {
    std::memset(out.y, 16, lumaSize);
    // The u and v planes are adjacent, so one fill of half the luma size sets both to neutral.
    std::memset(out.u, 128, lumaSize / 2);
  }
  if (converts) {
    if (placement.width == width && placement.height == height) {
      convertRows(pixels, stride, placement, nullptr, nullptr, out);
    } else {
      std::vector<int> xs(static_cast<std::size_t>(placement.width));
      std::vector<int> ys(static_cast<std::size_t>(placement.height));
      for (int i = 0; i < placement.width; ++i) {
        // Samples at pixel centres: shrinking 8 columns to 4 picks 1, 3, 5 and 7. The minimum
        // keeps the index inside the image.
        xs[static_cast<std::size_t>(i)] = std::min(width - 1, static_cast<int>((i + 0.5) * width / placement.width));
      }
      for (int i = 0; i < placement.height; ++i) {
        ys[static_cast<std::size_t>(i)] =
            std::min(height - 1, static_cast<int>((i + 0.5) * height / placement.height));
      }
      convertRows(pixels, stride, placement, &xs, &ys, out);
    }
  }
  return rtc::VideoFrame{rtc::PixelFormat::i420, frameWidth, frameHeight, timestampNs, std::move(into)};
}

}  // namespace orvane::native::capture
