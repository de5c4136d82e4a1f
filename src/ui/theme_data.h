// Everything a widget needs to pick its colours, shapes and text styles.
#pragma once

#include "ui/color_scheme.h"
#include "ui/text_style.h"

namespace orvane::ui {

struct ThemeData {
  ColorScheme colorScheme{};
  TextTheme textTheme{};
  Color pageBackground{};
  Color cardColor{};
  double cardRadius = 12;
  double cardElevation = 1;
  bool inputFilled = false;
  Color inputFillColor{};
  double inputRadius = 4;
  bool inputOutlined = true;

  Brightness brightness() const { return colorScheme.brightness; }

  // The defaults for a scheme generated from seed.
  static ThemeData fromSeed(Color seed, Brightness brightness);
  friend bool operator==(const ThemeData&, const ThemeData&) = default;
};

// The theme a fraction t (0 to 1) of the way from a to b: colours blend;
// brightness, shapes and text sizes switch half way.
ThemeData lerpTheme(const ThemeData& a, const ThemeData& b, double t);

}  // namespace orvane::ui
