// How a run of text looks; unset fields inherit from the theme's default.
#pragma once

#include <optional>

#include "ui/color.h"

namespace orvane::ui {

enum class FontWeight { regular, medium, bold };

struct TextStyle {
  double fontSize = 14;
  FontWeight weight = FontWeight::regular;
  // The one field that can be unset. Size, weight and spacing always hold a value, so a Text's own
  // style replaces the inherited one whole, apart from a missing colour.
  std::optional<Color> color{};
  double letterSpacing = 0;
  // Every digit the same width (codes, counters).
  bool tabularFigures = false;

  // Like the other with functions, returns a changed copy, so calls chain and shared styles stay
  // as they are.
  TextStyle withColor(Color c) const {
    TextStyle s = *this;
    s.color = c;
    return s;
  }
  TextStyle withWeight(FontWeight w) const {
    TextStyle s = *this;
    s.weight = w;
    return s;
  }
  TextStyle withSize(double size) const {
    TextStyle s = *this;
    s.fontSize = size;
    return s;
  }
  TextStyle withLetterSpacing(double spacing) const {
    TextStyle s = *this;
    s.letterSpacing = spacing;
    return s;
  }
  // Defaulted, so a new field joins the comparison by itself; DefaultTextStyle uses it to decide
  // whether to notify.
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// Entries fill TextStyle by position, size then weight, so reordering its fields would break them.
struct TextTheme {
  TextStyle headlineLarge{32};
  TextStyle headlineMedium{28};
  TextStyle headlineSmall{24};
  TextStyle titleLarge{22};
  TextStyle titleMedium{16, FontWeight::medium};
  TextStyle titleSmall{14, FontWeight::medium};
  TextStyle bodyLarge{16};
  TextStyle bodyMedium{14};
  TextStyle bodySmall{12};
  TextStyle labelLarge{14, FontWeight::medium};
  TextStyle labelMedium{12, FontWeight::medium};
  TextStyle labelSmall{11, FontWeight::medium};
  friend bool operator==(const TextTheme&, const TextTheme&) = default;
};

}  // namespace orvane::ui
