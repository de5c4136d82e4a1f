// Window images and icons of the X11 desktop layer.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "native/host_bridge/imaging/reduced_reading.h"
#include "native/host_bridge/x11/property_replies.h"
#include "native/host_bridge/x11/shared_memory_image.h"
#include "native/host_bridge/x11/x11_connection.h"
#include "native/host_bridge/x11/x11_desktop.h"

namespace orvane::native::x11 {
namespace {

// Longest side, in pixels, that is captured; a window larger in either direction yields no image.
constexpr int kMaxCaptureSide = 16384;

// XDestroyImage releases the pixel data together with the structure.
struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// Counts the zero bits below the mask's lowest set bit: 0xff00 gives 8. The zero test keeps an
// empty mask from looping forever.
int shiftOf(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Length of the run of ones once shifted down: 0xf800 becomes 0x1f, so 5.
int widthOf(unsigned long mask) {
  mask >>= shiftOf(mask);
  int bits = 0;
  while (mask & 1) {
    mask >>= 1;
    ++bits;
  }
  return bits;
}

// Scales one colour channel to 8 bits. Wide channels drop their low bits (10-bit 1023 >> 2 is
// 255); narrow ones are stretched so that full stays full (5-bit 31 gives 255, 16 gives 4080 / 31
// = 131). A nonzero mask has at least one bit, so the divisor is never 0.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  unsigned long value = (pixel & mask) >> shiftOf(mask);
  int bits = widthOf(mask);
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  return static_cast<std::uint8_t>(value * 255 / ((1ul << bits) - 1));
}

Image toImage(XImage* image, const Visual* visual) {
  Image out;
  out.width = image->width;
  out.height = image->height;
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  unsigned long red = visual->red_mask;
  unsigned long green = visual->green_mask;
  unsigned long blue = visual->blue_mask;
  // With these masks and this byte order each pixel lies in memory as blue, green, red and an
  // unused byte, so the bytes can be reordered without XGetPixel.
  bool fast = image->bits_per_pixel == 32 && red == 0xff0000 && green == 0xff00 && blue == 0xff &&
              image->byte_order == LSBFirst;
  for (int y = 0; y < out.height; ++y) {
    std::uint8_t* dst = &out.rgba[static_cast<std::size_t>(y) * out.width * 4];
    if (fast) {
      // Rows are stepped by bytes_per_line, which may include padding beyond width * 4.
      const auto* src = reinterpret_cast<const std::uint8_t*>(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
      for (int x = 0; x < out.width; ++x) {
        dst[x * 4] = src[x * 4 + 2];
        dst[x * 4 + 1] = src[x * 4 + 1];
        dst[x * 4 + 2] = src[x * 4];
        dst[x * 4 + 3] = 255;
      }
      continue;
    }
    for (int x = 0; x < out.width; ++x) {
      // XGetPixel deals with the image's own byte order and pixel size, at the cost of a call per
      // pixel.
      unsigned long pixel = XGetPixel(image, x, y);
      dst[x * 4] = channel(pixel, red);
      dst[x * 4 + 1] = channel(pixel, green);
      dst[x * 4 + 2] = channel(pixel, blue);
      dst[x * 4 + 3] = 255;
    }
  }
  return out;
}

// One shared-memory read of the window; none when shared memory fails.
std::optional<Image> captureShared(X11Connection& c, Window window, const XWindowAttributes& attributes) {
  auto shared = SharedMemoryImage::create(c, attributes.visual, attributes.depth, attributes.width, attributes.height);
  if (!shared || !shared->read(window)) return std::nullopt;
  // toImage copies the pixels, so the result does not depend on the shared image, which is dropped
  // on return.
  return toImage(shared->image(), attributes.visual);
}

}  // namespace

std::optional<Image> X11Desktop::captureWindow(std::uint32_t id, std::int64_t maxPixels) {
  std::lock_guard lock(mutex_);
  X11Connection& c = *connection_;
  Display* d = c.display();
  XWindowAttributes attributes{};
  Status status = 0;
  // The window may vanish at any time; the trapped error then ends the capture with no image.
  if (!c.checked([&] { status = XGetWindowAttributes(d, id, &attributes); }) || status == 0) return std::nullopt;
  // The server refuses to read the contents of a window that is not viewable.
  if (attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0 ||
      attributes.width > kMaxCaptureSide || attributes.height > kMaxCaptureSide) {
    return std::nullopt;
  }
  // Rows y..y+rows of the window, through shared memory when the whole
  // window is read at once, else through the plain request.
  auto readRows = [&](int y, int rows) -> std::optional<Image> {
    // captureShared has no row offset, so it serves only a read of the full height from row 0.
    // Should it fail, the same rows are read by XGetImage below.
    if (y == 0 && rows == attributes.height && c.hasXShm()) {
      if (auto image = captureShared(c, id, attributes)) return image;
    }
    XImage* image = nullptr;
    c.checked([&] {
      image = XGetImage(d, id, 0, y, static_cast<unsigned int>(attributes.width), static_cast<unsigned int>(rows),
                        AllPlanes, ZPixmap);
    });
    // The pointer alone decides success, so the result of checked is not needed.
    if (image == nullptr) return std::nullopt;
    std::unique_ptr<XImage, ImageDeleter> held(image);
    return toImage(held.get(), attributes.visual);
  };
  return readReduced(attributes.width, attributes.height, maxPixels, readRows);
}

// Takes the first usable icon among the process's windows: one without the property, or whose data
// gives no icon, is passed over for the next.
std::optional<Image> X11Desktop::windowIcon(std::int32_t processId) {
  std::lock_guard lock(mutex_);
  X11Connection& c = *connection_;
  for (const auto& client : clientWindows()) {
    if (client.processId != processId) continue;
    auto data = c.cardinals(client.id, "_NET_WM_ICON", XA_CARDINAL);
    if (!data) continue;
    if (auto icon = iconOf(*data)) return icon;
  }
  return std::nullopt;
}

}  // namespace orvane::native::x11
