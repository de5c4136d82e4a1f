/*
 * Generates a colour scheme from the seed for the requested brightness, then takes the page, card
 * and input colours from that scheme, so they follow light and dark.
 */
#include "host/screens/host_theme.h"

namespace orvane::host {

ui::ThemeData buildHostTheme(ui::Brightness brightness) {
  ui::ThemeData theme = ui::ThemeData::fromSeed(ui::Color{kHostSeedColor}, brightness);
  theme.pageBackground = theme.colorScheme.surface;
  theme.cardElevation = 0;
  theme.cardRadius = 16;
  theme.cardColor = theme.colorScheme.surfaceContainerLow;
  theme.inputFilled = true;
  theme.inputFillColor = theme.colorScheme.surfaceContainerHighest.withOpacity(0.45);
  theme.inputRadius = 12;
  theme.inputOutlined = false;
  return theme;
}

}  // namespace orvane::host
