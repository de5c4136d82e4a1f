// 32-bit ARGB colours and the tone arithmetic the theme is generated with.
#pragma once

#include <cstdint>

namespace orvane::ui {

struct Color {
  std::uint32_t argb = 0xFF000000;

  std::uint8_t alpha() const { return argb >> 24; }
  std::uint8_t red() const { return (argb >> 16) & 0xFF; }
  std::uint8_t green() const { return (argb >> 8) & 0xFF; }
  std::uint8_t blue() const { return argb & 0xFF; }
  Color withOpacity(double opacity) const;
  friend bool operator==(const Color&, const Color&) = default;
};

// Hue (degrees) and chroma of a colour in CIE LCh(ab).
struct HueChroma {
  double hue = 0;
  double chroma = 0;
};

// The colour a fraction t (0 to 1) of the way from a to b, channel by
// channel, alpha included.
Color lerpColor(Color a, Color b, double t);

HueChroma hueChromaOf(Color c);
// The opaque colour of the given perceptual lightness (L*, 0-100), hue and
// chroma; chroma is reduced until the colour fits in sRGB.
Color colorFromTone(double hue, double chroma, double tone);

}  // namespace orvane::ui
