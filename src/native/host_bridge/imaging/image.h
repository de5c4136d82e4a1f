// An image in memory: 8-bit RGBA rows, no padding.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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
// Decoders for tests and icon files; nullopt for anything unreadable.
std::optional<Image> decodeJpeg(const Bytes& data);
std::optional<Image> decodePng(const Bytes& data);

}  // namespace orvane::native
