/*
 * Blends ARGB colours and converts between sRGB and CIE L*a*b*. hueChromaOf goes through linear
 * light and XYZ to Lab and returns the polar form; colorFromTone takes the same path backwards
 * from a chosen lightness. Both use the same white point, so greys come out with almost no chroma.
 */
#include "ui/color.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane::ui {
namespace {

constexpr double kWhiteX = 95.047;
constexpr double kWhiteY = 100.0;
constexpr double kWhiteZ = 108.883;

double linearOf(std::uint8_t channel) {
  double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double gammaOf(double linear) {
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// The branches meet at 216/24389, where both give 6/29, so the curve has no step.
double labF(double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; }
double labFInverse(double f) {
  double cube = f * f * f;
  return cube > 216.0 / 24389 ? cube : (116 * f - 16) / (24389.0 / 27);
}

// Linear sRGB of an L*a*b* colour; false when it lies outside the gamut.
bool linearFromLab(double l, double a, double b, double out[3]) {
  double fy = (l + 16) / 116;
  double x = kWhiteX * labFInverse(fy + a / 500) / 100;
  double y = kWhiteY * labFInverse(fy) / 100;
  double z = kWhiteZ * labFInverse(fy - b / 200) / 100;
  out[0] = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  out[1] = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  out[2] = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  // Lets colours on the gamut's edge, such as white, pass despite rounding; colorFromTone clamps
  // the excess.
  constexpr double kSlack = 1e-4;
  return std::all_of(out, out + 3, [](double v) { return v >= -kSlack && v <= 1 + kSlack; });
}

}  // namespace

Color Color::withOpacity(double opacity) const {
  // Scales the alpha already there: 128 at opacity 0.5 becomes 64.
  auto a = static_cast<std::uint32_t>(std::lround(std::clamp(opacity, 0.0, 1.0) * alpha()));
  return Color{(a << 24) | (argb & 0xFFFFFF)};
}

Color lerpColor(Color a, Color b, double t) {
  std::uint32_t argb = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double from = (a.argb >> shift) & 0xFF;
    const double to = (b.argb >> shift) & 0xFF;
    // From 0 to 255 at t = 0.5 gives 127.5, rounded to 128. The clamp keeps a t outside 0 to 1
    // from spilling into the next channel.
    argb |= static_cast<std::uint32_t>(std::lround(std::clamp(from + (to - from) * t, 0.0, 255.0))) << shift;
  }
  return Color{argb};
}

HueChroma hueChromaOf(Color c) {
  double r = linearOf(c.red()), g = linearOf(c.green()), b = linearOf(c.blue());
  double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) * 100;
  double y = (0.2126729 * r + 0.7151522 * g + 0.0721750 * b) * 100;
  double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) * 100;
  double fx = labF(x / kWhiteX), fy = labF(y / kWhiteY), fz = labF(z / kWhiteZ);
  double labA = 500 * (fx - fy), labB = 200 * (fy - fz);
  double hue = std::atan2(labB, labA) * 180 / std::numbers::pi;
  // atan2 gives -180 to 180 degrees, so -90 becomes 270.
  if (hue < 0) hue += 360;
  return {hue, std::hypot(labA, labB)};
}

Color colorFromTone(double hue, double chroma, double tone) {
  double radians = hue * std::numbers::pi / 180;
  double rgb[3] = {0, 0, 0};
  // Only chroma gives way, in steps of 0.5, so hue and tone hold; the first fit is the most vivid
  // one tried.
  for (double c = chroma; c >= 0; c -= 0.5) {
    if (linearFromLab(tone, c * std::cos(radians), c * std::sin(radians), rgb)) break;
  }
  std::uint32_t argb = 0xFF000000;
  for (int i = 0; i < 3; ++i) {
    auto v = static_cast<std::uint32_t>(std::lround(std::clamp(gammaOf(std::clamp(rgb[i], 0.0, 1.0)), 0.0, 1.0) * 255));
    argb |= v << (8 * (2 - i));
  }
  return Color{argb};
}

}  // namespace orvane::ui
