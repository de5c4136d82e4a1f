/*
 * Builds the account menu from the session scopes found above it in the widget tree and runs what
 * the user picks. Each build reads the signed-in user for the header and stores the device session
 * in the state; select() later acts on that stored session. Sign-out and deletion run as spawned
 * coroutines that hold the state and the session by shared pointer, so both outlive a rebuild or
 * removal of the widget. They share one busy flag, which disables the button while either request
 * is in flight.
 */
#include "account_ui/menu/account_menu_button.h"

#include "account/account_auth_exception.h"
#include "account_ui/diagnostics/diagnostic_report.h"
#include "account_ui/gates/account_device_session.h"
#include "account_ui/gates/account_session_scope.h"
#include "account_ui/menu/account_session_prompts.h"
#include "account_ui/menu/devices_dialog.h"
#include "account_ui/prompts/account_auth_message.h"
#include "account_ui/prompts/destructive_confirmation.h"
#include "core/async/spawn.h"
#include "core/text.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/widgets/button.h"
#include "ui/widgets/icon.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/menu.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/text.h"

namespace orvane::account_ui {

namespace {

// A menu entry carries its action as a plain int, which onSelected casts back, so entries may hold
// only these values.
enum AccountAction { diagnosticReport, manageDevices, signOut, deleteAccount };

// An exception_ptr can be examined only by rethrowing it. Account errors get the message for their
// code, and anything else gets the caller's text. The pointer must not be null, so callers check
// it first.
std::string failureText(const std::exception_ptr& error, const char* otherwise) {
  try {
    std::rethrow_exception(error);
  } catch (const account::AccountAuthException& auth) {
    return accountAuthMessage(auth.code());
  } catch (...) {
    return otherwise;
  }
}

class AccountMenuButtonState final : public ui::State<AccountMenuButton> {
 public:
  ui::WidgetPtr build(ui::BuildContext& context) override {
    const auto* scope = AccountSessionScope::maybeOf(context);
    if (!scope || !scope->state().user) return ui::empty();
    const auto& user = *scope->state().user;
    session_ = AccountDeviceSessionScope::maybeOf(context);
    const auto& theme = ui::Theme::of(context);

    // A name made only of white space trims to empty and counts as missing, so the header falls
    // back to the email address, then to "Account".
    const std::string displayName(user.displayName ? trimUnicode(*user.displayName) : std::string_view());
    const std::string header = !displayName.empty() ? displayName : user.email.value_or("Account");
    std::vector<ui::WidgetPtr> headerLines{ui::text(header, {.maxLines = 1})};
    // The email gets its own line only under a name; without one it is already the header and
    // would appear twice.
    if (!displayName.empty() && user.email) {
      headerLines.push_back(ui::text(*user.email, {.style = theme.textTheme.bodySmall, .maxLines = 1}));
    }
    std::vector<ui::PopupMenuEntry> entries{
        {.child = ui::maxWidth(260, ui::column({.crossAxisAlignment = ui::CrossAxisAlignment::start,
                                                .mainAxisSize = ui::MainAxisSize::min,
                                                .children = std::move(headerLines)})),
         .enabled = false},
        {.divider = true},
        {.value = diagnosticReport, .child = item(ui::IconKind::description, "Diagnostic report", {})},
    };
    // These entries act through the device session, so they are offered only while one exists. The
    // diagnostic report needs none and stays above.
    if (session_) {
      entries.push_back({.value = manageDevices, .child = item(ui::IconKind::devices, "Devices", {})});
      entries.push_back({.divider = true});
      entries.push_back({.value = deleteAccount,
                         .child = item(ui::IconKind::deleteForever, "Delete account", theme.colorScheme.error)});
      entries.push_back({.value = signOut, .child = item(ui::IconKind::logout, "Sign out", {})});
    }
    // A weak pointer keeps the menu's callback from holding the state alive; a selection that
    // arrives after the state is gone does nothing.
    std::weak_ptr<AccountMenuButtonState> weak = self(this);
    return ui::popupMenuButton(
        {.key = "account-menu",
         .entries = std::move(entries),
         .onSelected = [weak](int value) {
           if (auto s = weak.lock()) s->select(static_cast<AccountAction>(value));
         },
         .enabled = !busy_,
         .tooltip = "Account",
         .child = ui::row({.mainAxisSize = ui::MainAxisSize::min,
                           .spacing = 8,
                           .children = {busy_ ? ui::sizedBox(18, 18, ui::circularProgress({.size = 18, .strokeWidth = 2}))
                                              : ui::icon(ui::IconKind::accountCircle),
                                        ui::text("Account")}})});
  }

 private:
  using Self = std::shared_ptr<AccountMenuButtonState>;

  static ui::WidgetPtr item(ui::IconKind icon, std::string label, std::optional<ui::Color> color) {
    return ui::row({.spacing = 12,
                    .children = {ui::icon(icon, {.color = color}),
                                 ui::text(std::move(label), {.style = color ? std::optional(ui::TextStyle{}.withColor(*color))
                                                                            : std::nullopt})}});
  }

  void select(AccountAction action) {
    if (action == diagnosticReport) {
      spawn(showDiagnosticReportDialog(context()));
      return;
    }
    // The cases below dereference the session as the latest build stored it, so this check must
    // come before them.
    if (!session_) return;
    switch (action) {
      case manageDevices: {
        std::weak_ptr<AccountMenuButtonState> weak = self(this);
        // The dialog gets its own copy of the session and a callback for re-authentication. If the
        // button has left the tree by then, the callback answers false, which the dialog treats as
        // a declined confirmation, and no device is removed.
        spawn(showAccountDevicesDialog(context(), *session_, [weak]() -> Future<bool> {
          auto s = weak.lock();
          if (!s || !s->mounted()) return makeReadyFuture(false);
          return requestRecentAccountAuthentication(s->context());
        }));
        break;
      }
      case signOut: spawn(signOutRun(self(this), session_)); break;
      case deleteAccount: spawn(deleteAccountRun(self(this), session_)); break;
      // Handled before the switch; listed so that every enumerator has a case.
      case diagnosticReport: break;
    }
  }

  void snack(const std::string& text) {
    if (mounted()) ui::showSnackBar(context(), {.text = text});
  }

  // Static, with its owners passed by value: the coroutine frame then keeps the state and the
  // session alive across the await, even if a rebuild replaces session_.
  static Task<void> signOutRun(Self self, std::shared_ptr<const AccountDeviceSession> session) {
    self->setState([&] { self->busy_ = true; });
    std::exception_ptr failure;
    try {
      co_await session->signOutCurrentInstallation();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      self->snack(failureText(failure, "This device could not be signed out safely. Check your connection and try again."));
    }
    // Holding the state keeps its memory but not its place in the tree, so the widget may have
    // been unmounted during the await.
    if (self->mounted()) self->setState([&] { self->busy_ = false; });
  }

  // Asks twice before anything is deleted: a plain confirmation, then an authorization that is
  // handed to the delete call. Declining either one ends the run with nothing changed.
  static Task<void> deleteAccountRun(Self self, std::shared_ptr<const AccountDeviceSession> session) {
    const bool yes = co_await confirmDestructive(
        self->context(), "Delete account?",
        "This permanently removes your trusted devices and ends active remote sessions.", "Delete account");
    // Each dialog is a suspension during which the widget can go away, and the next step needs its
    // context, so mounted() is checked again after every await.
    if (!yes || !self->mounted()) co_return;
    const auto authorization = co_await requestAccountDeletionAuthorization(self->context());
    if (!authorization || !self->mounted()) co_return;
    // Set only now, so that backing out of a prompt leaves no busy state to undo.
    self->setState([&] { self->busy_ = true; });
    std::exception_ptr failure;
    try {
      co_await session->deleteAccount(*authorization);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      self->snack(failureText(
          failure, "Account deletion could not finish. Keep this app open, check your connection, and try again."));
    }
    if (self->mounted()) self->setState([&] { self->busy_ = false; });
  }

  std::shared_ptr<const AccountDeviceSession> session_;
  // True while a sign-out or deletion request runs. The button is then disabled and shows a
  // spinner, which keeps a second request from being started through the menu.
  bool busy_ = false;
};

}  // namespace

std::shared_ptr<ui::StateBase> AccountMenuButton::createState() const {
  return std::make_shared<AccountMenuButtonState>();
}

}  // namespace orvane::account_ui
