// An image in memory: 8-bit RGBA rows, no padding.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/value.h"

namespace orvane::native {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

  static Image filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                      std::uint8_t a = 255);
};

// The image scaled to the given size (area-averaged when shrinking), drawn
// onto an opaque grey background, or kept transparent without one; nullopt
// for empty sizes.
std::optional<Image> redrawImage(const Image& image, int width, int height,
                                 std::optional<std::uint8_t> background);

// JPEG file bytes at the quality (0-100); empty on failure.
Bytes encodeJpeg(const Image& image, int quality);
// PNG file bytes; empty on failure.
Bytes encodePng(const Image& image);
// Decoder for tests; nullopt for anything unreadable.
std::optional<Image> decodeJpeg(const Bytes& data);

// The largest icon side decoded. Icons are shown a few hundred pixels wide
// at most, and themes ship them up to 512 or 1024 pixels square; a 1024 x
// 1024 icon costs 4 MiB decoded.
inline constexpr int kMaxIconSide = 1024;

// Why a PNG was not decoded. "PngFormatException: <message>"
class PngFormatException : public FormatException {
 public:
  enum class Kind { unreadable, tooLarge };
  PngFormatException(Kind kind, std::string message) : FormatException(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string errorType() const override { return "PngFormatException"; }
  std::string toString() const override { return "PngFormatException: " + message(); }

 private:
  Kind kind_;
};

// Decodes a PNG icon (tests decode the icons made here with it too). Throws
// PngFormatException for bytes that are not a readable PNG, and for one
// wider or taller than kMaxIconSide, refused before its pixels are held.
// libpng's own messages never reach standard error.
Image decodePng(const Bytes& data);

}  // namespace orvane::native
