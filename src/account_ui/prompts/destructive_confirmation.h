// The question asked before an account operation that cannot be undone.
#pragma once

#include <string>

#include "core/async/future.h"
#include "ui/widget.h"

namespace orvane::account_ui {

// An alert with Cancel and the action, the action drawn in the theme's error
// colours; true only when the user chose the action.
Future<bool> confirmDestructive(ui::BuildContext& context, std::string title, std::string message,
                                std::string action);

}  // namespace orvane::account_ui
