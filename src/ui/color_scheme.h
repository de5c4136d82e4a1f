// The colour roles every widget paints with, generated from one seed colour.
#pragma once

#include "ui/color.h"

namespace orvane::ui {

enum class Brightness { light, dark };

struct ColorScheme {
  Brightness brightness = Brightness::light;
  Color primary, onPrimary, primaryContainer, onPrimaryContainer;
  Color secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  Color error, onError, errorContainer, onErrorContainer;
  Color surface, onSurface, onSurfaceVariant;
  Color surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
  Color outline, outlineVariant, inverseSurface, onInverseSurface, scrim;

  // Tonal palettes of the seed's hue: the primary keeps the seed's chroma
  // (at least 48), the secondary and the neutrals are muted versions of it.
  static ColorScheme fromSeed(Color seed, Brightness brightness);
  friend bool operator==(const ColorScheme&, const ColorScheme&) = default;
};

}  // namespace orvane::ui
