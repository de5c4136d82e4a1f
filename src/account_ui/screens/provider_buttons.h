// The provider sign-in buttons, drawn by the screen layer itself: 260 by 54
// points, centred in the space they are given, one button for assistive
// technology labelled with their text. An absent action means disabled.
#pragma once

#include <functional>
#include <string>

#include "ui/widget.h"

namespace orvane::account_ui {

inline constexpr double kProviderButtonWidth = 260;
inline constexpr double kProviderButtonHeight = 54;

// Black on a light theme, white on a dark one, corners rounded by 8 points.
ui::WidgetPtr appleAuthenticationButton(std::function<void()> onPressed, std::string label);
// The light or dark branded look after the theme; dimmed while disabled.
ui::WidgetPtr googleAuthenticationButton(std::function<void()> onPressed, std::string label);

}  // namespace orvane::account_ui
