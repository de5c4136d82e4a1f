/*
 * Draws the icon in memory at five sizes, so the desktop can pick the one that fits its panel. For
 * each size statusIconPixmaps paints the back rectangle and then the front one onto a transparent
 * Canvas; the order matters, since the later one overwrites the overlap.
 */
#include "native/shell/status_menu/status_icon.h"

namespace orvane::shell {
namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48};
// A light grey reads on the dark and light panels desktops use.
constexpr std::uint8_t kGrey = 0xE0;

struct Canvas {
  IconPixmap pixmap;
  explicit Canvas(int size) {
    pixmap.width = size;
    pixmap.height = size;
    pixmap.argb.assign(static_cast<std::size_t>(size) * size * 4, 0);
  }
  void set(int x, int y, std::uint8_t alpha) {
    if (x < 0 || y < 0 || x >= pixmap.width || y >= pixmap.height) return;
    auto* pixel = &pixmap.argb[(static_cast<std::size_t>(y) * pixmap.width + x) * 4];
    pixel[0] = alpha;
    pixel[1] = pixel[2] = pixel[3] = alpha == 0 ? 0 : kGrey;
  }
  // The bounds are inclusive: left 2, right 10 and stroke 1 make the columns 2 and 10 the side
  // edges.
  void rectangle(int left, int top, int right, int bottom, int stroke, bool fill) {
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) {
        bool edge = x < left + stroke || x > right - stroke || y < top + stroke || y > bottom - stroke;
        if (fill || edge) {
          set(x, y, 0xFF);
        } else {
          set(x, y, 0);  // the front rectangle hides what is behind it
        }
      }
    }
  }
};

}  // namespace

std::vector<IconPixmap> statusIconPixmaps(bool filled) {
  std::vector<IconPixmap> pixmaps;
  for (int size : kSizes) {
    Canvas canvas(size);
    int stroke = size >= 32 ? 2 : 1;
    // At size 16 the margin is 2 and the offset 3, so the back rectangle spans 2 to 10 and the
    // front one 5 to 13.
    int margin = size / 8;
    int offset = size / 5;
    int right = size - 1 - margin;
    int bottom = size - 1 - margin;
    canvas.rectangle(margin, margin, right - offset, bottom - offset, stroke, false);
    canvas.rectangle(margin + offset, margin + offset, right, bottom, stroke, filled);
    pixmaps.push_back(std::move(canvas.pixmap));
  }
  return pixmaps;
}

}  // namespace orvane::shell
