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

}  // namespace orvane::ui
