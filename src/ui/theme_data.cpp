/*
 * Builds a theme's surface colours from a generated scheme and blends two themes. The blend starts
 * from a copy of the nearer theme and then overwrites the colours, so whatever is not overwritten
 * switches at the middle.
 */
#include "ui/theme_data.h"

namespace orvane::ui {

ThemeData ThemeData::fromSeed(Color seed, Brightness brightness) {
  ThemeData t;
  t.colorScheme = ColorScheme::fromSeed(seed, brightness);
  t.pageBackground = t.colorScheme.surface;
  t.cardColor = t.colorScheme.surfaceContainerLow;
  t.inputFillColor = t.colorScheme.surfaceContainerHighest;
  return t;
}

namespace {

ColorScheme lerpScheme(const ColorScheme& a, const ColorScheme& b, double t) {
  // The copy supplies what the list below leaves out, such as brightness; at t = 0.5 it comes from
  // b. A colour role added to ColorScheme must join the list, or it will jump half way instead of
  // blending.
  ColorScheme s = t < 0.5 ? a : b;
  for (Color ColorScheme::*role :
       {&ColorScheme::primary, &ColorScheme::onPrimary, &ColorScheme::primaryContainer,
        &ColorScheme::onPrimaryContainer, &ColorScheme::secondary, &ColorScheme::onSecondary,
        &ColorScheme::secondaryContainer, &ColorScheme::onSecondaryContainer, &ColorScheme::error,
        &ColorScheme::onError, &ColorScheme::errorContainer, &ColorScheme::onErrorContainer, &ColorScheme::surface,
        &ColorScheme::onSurface, &ColorScheme::onSurfaceVariant, &ColorScheme::surfaceContainerLow,
        &ColorScheme::surfaceContainer, &ColorScheme::surfaceContainerHigh, &ColorScheme::surfaceContainerHighest,
        &ColorScheme::outline, &ColorScheme::outlineVariant, &ColorScheme::inverseSurface,
        &ColorScheme::onInverseSurface, &ColorScheme::scrim}) {
    s.*role = lerpColor(a.*role, b.*role, t);
  }
  return s;
}

}  // namespace

ThemeData lerpTheme(const ThemeData& a, const ThemeData& b, double t) {
  // Out-of-range fractions return an end theme unchanged, so a finished blend equals its target
  // exactly, without rounding.
  if (t <= 0) return a;
  if (t >= 1) return b;
  ThemeData theme = t < 0.5 ? a : b;
  theme.colorScheme = lerpScheme(a.colorScheme, b.colorScheme, t);
  theme.pageBackground = lerpColor(a.pageBackground, b.pageBackground, t);
  theme.cardColor = lerpColor(a.cardColor, b.cardColor, t);
  theme.inputFillColor = lerpColor(a.inputFillColor, b.inputFillColor, t);
  return theme;
}

}  // namespace orvane::ui
