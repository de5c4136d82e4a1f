// The device gate's full-window screens: progress, the closing texts, the
// setup failure screen and the two lifecycle recovery screens.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "account_ui/sagas/account_lifecycle_sagas.h"
#include "core/async/future.h"
#include "ui/widget.h"

namespace orvane::account_ui {

ui::WidgetPtr progressScreen();
ui::WidgetPtr closingScreen(std::string text);
// "Device setup needs attention" with "Try again", "Sign out" and "Delete
// account", all disabled while busy.
ui::WidgetPtr setupFailureScreen(std::string message, bool busy, std::function<void()> onTryAgain,
                                 std::function<void()> onSignOut, std::function<void()> onDeleteAccount);
ui::WidgetPtr signOutRecoveryScreen(std::exception_ptr error, bool busy, std::function<void()> onFinish);
ui::WidgetPtr deletionRecoveryScreen(AccountDeletionSagaPhase phase, std::exception_ptr error, bool busy,
                                     std::function<void()> onContinue);

// The texts the recovery screens show for a failure.
std::string signOutRecoveryMessage(const std::exception_ptr& error);
std::string deletionRecoveryMessage(const std::exception_ptr& error);

// "Delete account?" before the failure screen reconnects to delete; true
// only for "Continue".
Future<bool> confirmDeleteAfterSetupFailure(ui::BuildContext& context);

}  // namespace orvane::account_ui
