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

}  // namespace orvane::ui
