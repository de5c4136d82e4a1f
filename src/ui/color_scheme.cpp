/*
 * Derives a light or dark colour scheme from one seed colour. The seed sets the hue of all
 * palettes but the error one, and each role then takes a fixed tone from its palette, depending on
 * the brightness.
 */
#include "ui/color_scheme.h"

#include <algorithm>

namespace orvane::ui {
namespace {

struct Palette {
  double hue;
  double chroma;
  Color tone(double t) const { return colorFromTone(hue, chroma, t); }
};

}  // namespace

ColorScheme ColorScheme::fromSeed(Color seed, Brightness brightness) {
  HueChroma hc = hueChromaOf(seed);
  // The floor keeps a dull seed from giving a dull primary: chroma 30 is raised to 48, while 70
  // stays 70.
  Palette primary{hc.hue, std::max(hc.chroma, 48.0)};
  Palette secondary{hc.hue, 16};
  Palette neutral{hc.hue, 4};
  Palette neutralVariant{hc.hue, 8};
  Palette error{25, 84};
  bool light = brightness == Brightness::light;
  auto pick = [light](double lightTone, double darkTone) { return light ? lightTone : darkTone; };

  ColorScheme s;
  s.brightness = brightness;
  // Each colour and its "on" partner lie far apart in tone for legibility: 40 against 100 in
  // light, 80 against 20 in dark.
  s.primary = primary.tone(pick(40, 80));
  s.onPrimary = primary.tone(pick(100, 20));
  s.primaryContainer = primary.tone(pick(90, 30));
  s.onPrimaryContainer = primary.tone(pick(10, 90));
  s.secondary = secondary.tone(pick(40, 80));
  s.onSecondary = secondary.tone(pick(100, 20));
  s.secondaryContainer = secondary.tone(pick(90, 30));
  s.onSecondaryContainer = secondary.tone(pick(10, 90));
  s.error = error.tone(pick(40, 80));
  s.onError = error.tone(pick(100, 20));
  s.errorContainer = error.tone(pick(90, 30));
  s.onErrorContainer = error.tone(pick(10, 90));
  s.surface = neutral.tone(pick(98, 6));
  s.onSurface = neutral.tone(pick(10, 90));
  s.onSurfaceVariant = neutralVariant.tone(pick(30, 80));
  // The containers step away from the surface: darker in light mode, 96 down to 90, and lighter in
  // dark mode, 10 up to 22.
  s.surfaceContainerLow = neutral.tone(pick(96, 10));
  s.surfaceContainer = neutral.tone(pick(94, 12));
  s.surfaceContainerHigh = neutral.tone(pick(92, 17));
  s.surfaceContainerHighest = neutral.tone(pick(90, 22));
  s.outline = neutralVariant.tone(pick(50, 60));
  s.outlineVariant = neutralVariant.tone(pick(80, 30));
  s.inverseSurface = neutral.tone(pick(20, 90));
  s.onInverseSurface = neutral.tone(pick(95, 20));
  s.scrim = Color{0xFF000000};
  return s;
}

}  // namespace orvane::ui
