/*
 * Builds what the device gate puts on screen while it waits, closes, or needs the user to retry
 * setup, sign-out or account deletion. The functions keep no state: the caller passes in the
 * error, the busy flag and the callbacks, so a changed state needs a newly built screen. Both
 * recovery screens first turn the stored exception into a sentence and then share one layout,
 * while the setup failure screen has its own with three actions. The delete confirmation only asks
 * the user; the caller acts on the answer.
 */
#include "account_ui/gates/device_gate_screens.h"

#include "account/account_auth_exception.h"
#include "account_api/account_api_exception.h"
#include "account_ui/prompts/account_auth_message.h"
#include "account_ui/prompts/destructive_confirmation.h"
#include "ui/theme.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"
#include "ui/widgets/icon.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/text.h"

namespace orvane::account_ui {

namespace {

constexpr double kMaxWidth = 440;

// The width limit wraps the padding, so the 24 on each side counts towards the 440 and the content
// gets at most 392.
ui::WidgetPtr centred(ui::WidgetPtr child) {
  return ui::center(ui::maxWidth(kMaxWidth, ui::padding(ui::EdgeInsets::all(24), std::move(child))));
}

// An empty callback is how a button here gets disabled, so a second press cannot start the action
// again while the first is running.
std::function<void()> unlessBusy(bool busy, std::function<void()> action) {
  return busy ? std::function<void()>() : std::move(action);
}

// A titled recovery screen: title, text, the error message in the error
// colour, the button and, while busy, a linear progress indicator.
ui::WidgetPtr recoveryScreen(std::string title, std::string body, std::optional<std::string> message,
                             std::string action, bool busy, std::function<void()> onPressed) {
  // Captures by value because the builder may run this after the function has returned, when
  // references to the parameters would dangle. The theme colours and styles need the context,
  // which is why the tree is built in here.
  return ui::builder([=](ui::BuildContext& context) {
    const auto& theme = ui::Theme::of(context);
    // The message and the progress bar become null children when there is nothing to show, so the
    // list keeps its six entries in each state.
    return centred(ui::column(
        {.mainAxisSize = ui::MainAxisSize::min,
         .spacing = 16,
         .children = {ui::icon(ui::IconKind::phoneLock, {.size = 48}),
                      ui::text(title, {.style = theme.textTheme.headlineSmall, .align = ui::TextAlign::center}),
                      ui::text(body, {.align = ui::TextAlign::center}),
                      message ? ui::text(*message, {.style = theme.textTheme.bodyMedium.withColor(theme.colorScheme.error),
                                                    .align = ui::TextAlign::center})
                              : nullptr,
                      ui::filledButton({.onPressed = unlessBusy(busy, onPressed), .label = action}),
                      busy ? ui::linearProgress() : nullptr}}));
  });
}

}  // namespace

ui::WidgetPtr progressScreen() { return ui::center(ui::circularProgress()); }

ui::WidgetPtr closingScreen(std::string text) {
  return ui::center(ui::text(std::move(text), {.align = ui::TextAlign::center}));
}

ui::WidgetPtr setupFailureScreen(std::string message, bool busy, std::function<void()> onTryAgain,
                                 std::function<void()> onSignOut, std::function<void()> onDeleteAccount) {
  // Here the failure text is the body, in the normal colour; the error colour marks only the
  // delete button. The callbacks are copied out of the closure on each build, so a rebuild still
  // finds them.
  return ui::builder([=](ui::BuildContext& context) {
    const auto& theme = ui::Theme::of(context);
    return centred(ui::column(
        {.mainAxisSize = ui::MainAxisSize::min,
         .spacing = 16,
         .children = {
             ui::icon(ui::IconKind::phoneLock, {.size = 48}),
             ui::text("Device setup needs attention",
                      {.style = theme.textTheme.headlineSmall, .align = ui::TextAlign::center}),
             ui::text(message, {.align = ui::TextAlign::center}),
             ui::filledButton({.onPressed = unlessBusy(busy, onTryAgain), .label = "Try again"}),
             ui::outlinedButton({.onPressed = unlessBusy(busy, onSignOut), .label = "Sign out"}),
             ui::textButton({.onPressed = unlessBusy(busy, onDeleteAccount),
                             .label = "Delete account",
                             .foregroundColor = theme.colorScheme.error}),
         }}));
  });
}

// Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be null,
// since rethrowing null is undefined; the screen below checks that first. Only authentication
// errors get a text chosen by their code. Other types get a fixed sentence, so their raw details
// do not reach the user.
std::string signOutRecoveryMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const account::AccountAuthException& auth) {
    return accountAuthMessage(auth.code());
  } catch (const account_api::AccountApiException&) {
    return "The server could not confirm this installation is disabled. Check your connection and try again.";
  } catch (...) {
    return "This installation could not finish signing out safely. Check your connection and try again.";
  }
}

// Has the same non-null precondition as the sign-out variant. Handlers are tried from top to
// bottom, so the still-pending case stays first to keep its own advice to wait, which would be
// lost in a more general handler.
std::string deletionRecoveryMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AccountDeletionStillPendingException&) {
    return "Account deletion is still processing. Your devices remain disabled. Wait a moment, then check again.";
  } catch (const account_api::AccountApiException&) {
    return "The server could not finish removing this account. Check your connection and try again.";
  } catch (const account::AccountAuthException& auth) {
    return accountAuthMessage(auth.code());
  } catch (...) {
    return "Account deletion could not finish. Check your connection and try again.";
  }
}

ui::WidgetPtr signOutRecoveryScreen(std::exception_ptr error, bool busy, std::function<void()> onFinish) {
  // Without an error, as when an interrupted sign-out is merely being resumed, no message line is
  // shown.
  return recoveryScreen(
      "Finish signing out",
      "Sign-out was interrupted. Finish removing this installation's account access before using it again.",
      error ? std::optional(signOutRecoveryMessage(error)) : std::nullopt, "Finish signing out", busy,
      std::move(onFinish));
}

ui::WidgetPtr deletionRecoveryScreen(AccountDeletionSagaPhase phase, std::exception_ptr error, bool busy,
                                     std::function<void()> onContinue) {
  // Worked out before the branch because both phases show it; the null check keeps a missing error
  // away from the rethrow.
  const std::optional<std::string> message = error ? std::optional(deletionRecoveryMessage(error)) : std::nullopt;
  // Only this phase gets the wording about confirming the identity again. Any other value falls
  // through to the text saying that devices are already disabled, so a new phase for which that is
  // untrue needs its own branch.
  if (phase == AccountDeletionSagaPhase::serverDeletionPending) {
    return recoveryScreen("Continue deleting your account",
                          "We will first check whether deletion was already queued. If it was not, you will be asked "
                          "to confirm your identity again.",
                          message, "Continue deletion", busy, std::move(onContinue));
  }
  return recoveryScreen("Deleting your account",
                        "Your devices and remote sessions are already disabled. Account deletion is processing "
                        "securely; you can check again without signing in.",
                        message, "Check deletion status", busy, std::move(onContinue));
}

Future<bool> confirmDeleteAfterSetupFailure(ui::BuildContext& context) {
  return confirmDestructive(context, "Delete account?",
                            "The app must reconnect to the account service before it can safely remove account "
                            "data, trusted devices, and active sessions.",
                            "Continue");
}

}  // namespace orvane::account_ui
