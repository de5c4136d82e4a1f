/*
 * Fills and rescales RGBA pictures held in memory. Scaling maps each target pixel to a block of
 * source pixels and averages that block, then either blends the result onto a grey level or keeps
 * its transparency.
 */
#include "native/host_bridge/imaging/image.h"

#include <algorithm>

namespace orvane::native {

Image Image::filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Image image{width, height, {}};
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = r;
    image.rgba[i + 1] = g;
    image.rgba[i + 2] = b;
    image.rgba[i + 3] = a;
  }
  return image;
}

std::optional<Image> redrawImage(const Image& image, int width, int height,
                                 std::optional<std::uint8_t> background) {
  if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0) return std::nullopt;
  Image out = Image::filled(width, height, 0, 0, 0, 0);
  double sx = static_cast<double>(image.width) / width;
  double sy = static_cast<double>(image.height) / height;
  for (int y = 0; y < height; ++y) {
    int y0 = static_cast<int>(y * sy);
    // At least one source row is used, so enlarging repeats pixels instead of averaging nothing.
    // Shrinking 5 rows to 2 gives a step of 2.5: rows 0-1, then rows 2-4, with no gap or overlap.
    int y1 = std::max(y0 + 1, std::min(image.height, static_cast<int>((y + 1) * sy)));
    for (int x = 0; x < width; ++x) {
      int x0 = static_cast<int>(x * sx);
      int x1 = std::max(x0 + 1, std::min(image.width, static_cast<int>((x + 1) * sx)));
      // Colours are averaged weighted by their alpha (premultiplied).
      double sum[4] = {0, 0, 0, 0};
      int count = 0;
      for (int yy = y0; yy < y1; ++yy) {
        const std::uint8_t* row = &image.rgba[(static_cast<std::size_t>(yy) * image.width) * 4];
        for (int xx = x0; xx < x1; ++xx) {
          double a = row[xx * 4 + 3] / 255.0;
          for (int c = 0; c < 3; ++c) sum[c] += row[xx * 4 + c] * a;
          sum[3] += a;
          ++count;
        }
      }
      std::uint8_t* px = &out.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      double alpha = sum[3] / count;
      for (int c = 0; c < 3; ++c) {
        double premultiplied = sum[c] / count;
        // With a background, a colour of 200 at half alpha over 100 gives 100 + 100 * 0.5 = 150.
        // Without one, dividing by alpha restores 200; a fully transparent block has no colour to
        // restore and becomes 0.
        double v = background ? premultiplied + *background * (1 - alpha)
                              : (alpha > 0 ? premultiplied / alpha : 0);
        // Adding 0.5 makes the truncating cast round to nearest.
        px[c] = static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
      }
      px[3] = background ? 255 : static_cast<std::uint8_t>(std::clamp(alpha * 255 + 0.5, 0.0, 255.0));
    }
  }
  return out;
}

}  // namespace orvane::native
