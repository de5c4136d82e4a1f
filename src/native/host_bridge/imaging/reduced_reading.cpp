/*
 * Picks one whole factor for both axes, then makes each output row from its own band of source
 * rows, so the loop keeps one band at a time beside the reduced picture. Sizes round up, which
 * gives leftover columns and rows a pixel of their own. One bad band discards the rows already
 * made.
 */
#include "native/host_bridge/imaging/reduced_reading.h"

#include <algorithm>
#include <cstring>

namespace orvane::native {
namespace {

int ceilDiv(int a, int b) { return (a + b - 1) / b; }

}  // namespace

int reductionFactor(int width, int height, std::int64_t maxPixels) {
  if (width <= 0 || height <= 0) return 1;
  // The search ends only if at least one pixel is allowed: a factor equal to the longer side gives
  // 1 x 1.
  maxPixels = std::max<std::int64_t>(maxPixels, 1);
  int factor = 1;
  while (static_cast<std::int64_t>(ceilDiv(width, factor)) * ceilDiv(height, factor) > maxPixels) ++factor;
  return factor;
}

std::optional<Image> readReduced(int width, int height, std::int64_t maxPixels, const RowReader& read) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const int factor = reductionFactor(width, height, maxPixels);
  auto fits = [](const std::optional<Image>& image, int w, int h) {
    return image && image->width == w && image->height == h &&
           image->rgba.size() == static_cast<std::size_t>(w) * h * 4;
  };
  if (factor == 1) {
    auto whole = read(0, height);
    if (!fits(whole, width, height)) return std::nullopt;
    return whole;
  }
  const int outWidth = ceilDiv(width, factor);
  const int outHeight = ceilDiv(height, factor);
  Image out;
  out.width = outWidth;
  out.height = outHeight;
  out.rgba.resize(static_cast<std::size_t>(outWidth) * outHeight * 4);
  for (int row = 0; row < outHeight; ++row) {
    const int y = row * factor;
    // The last band takes what is left: height 605 with factor 8 ends with 5 rows.
    const int rows = std::min(factor, height - y);
    auto band = read(y, rows);
    if (!fits(band, width, rows)) return std::nullopt;
    auto reduced = redrawImage(*band, outWidth, 1, std::nullopt);
    if (!reduced) return std::nullopt;
    std::memcpy(&out.rgba[static_cast<std::size_t>(row) * outWidth * 4], reduced->rgba.data(), reduced->rgba.size());
  }
  return out;
}

}  // namespace orvane::native
