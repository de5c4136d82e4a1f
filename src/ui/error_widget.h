// What a widget whose build failed shows instead.
#pragma once

#include <exception>

#include "ui/widget.h"

namespace orvane::ui {

WidgetPtr errorWidget(const std::exception_ptr& error);

}  // namespace orvane::ui
