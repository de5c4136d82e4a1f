// The application's look: a scheme generated from the brand colour, flat
// cards and filled text fields without an outline.
#pragma once

#include <cstdint>

#include "ui/theme_data.h"

namespace orvane::host {

inline constexpr std::uint32_t kHostSeedColor = 0xFF6C5CE7;

ui::ThemeData buildHostTheme(ui::Brightness brightness);

}  // namespace orvane::host
