/*
 * Runs one dialog widget for two purposes, with the differences held in a DialogKind. Each entry
 * function fills the kind, shows the widget and receives what the state pops: true for a sensitive
 * action, an authorization for a deletion, nothing for a cancel. The embedded selector reports its
 * result and its busy state through callbacks, and complete() checks the result before anything is
 * popped.
 */
#include "account_ui/prompts/reauthentication_dialogs.h"

#include "account_ui/screens/account_authentication_selector.h"
#include "ui/navigator.h"
#include "ui/state.h"
#include "ui/theme.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/text.h"

namespace orvane::account_ui {

using account::AccountAuthentication;
using account::AccountAuthPurpose;

namespace {

// What differs between the two dialogs.
struct DialogKind {
  std::string title;
  std::string reason;
  AccountAuthPurpose purpose;
  // Empty when nobody was signed in at opening; build() then shows a notice in place of the
  // selector, so Cancel is the only way out.
  std::optional<std::string> expectedSubject;
  // Shown when complete() rejects a proof; the dialog stays open.
  std::string mismatch;
};

// Holds only the inputs; the busy flag and the error live in the state, which reads the inputs
// through widget().
class ReauthenticationDialog final : public ui::StatefulWidget {
 public:
  ReauthenticationDialog(std::shared_ptr<account::WorkerAccountAuth> auth, DialogKind kind)
      : auth(std::move(auth)), kind(std::move(kind)) {}
  std::shared_ptr<ui::StateBase> createState() const override;
  std::shared_ptr<account::WorkerAccountAuth> auth;
  DialogKind kind;
};

class ReauthenticationDialogState final : public ui::State<ReauthenticationDialog> {
 public:
  ui::WidgetPtr build(ui::BuildContext& context) override {
    const auto& theme = ui::Theme::of(context);
    const auto& kind = widget().kind;
    const auto errorStyle = theme.textTheme.bodyMedium.withColor(theme.colorScheme.error);
    // The callbacks hold the state weakly, so they do not keep it alive, and a late call finds
    // nothing to act on.
    std::weak_ptr<ReauthenticationDialogState> weak = self(this);
    std::vector<ui::WidgetPtr> content{ui::text(kind.reason)};
    if (!kind.expectedSubject) {
      content.push_back(ui::text("Sign in again before continuing.", {.style = errorStyle}));
    } else {
      content.push_back(ui::make<AccountAuthenticationSelector>(AccountAuthenticationSelectorProps{
          .auth = widget().auth,
          .purpose = kind.purpose,
          .expectedSubject = kind.expectedSubject,
          .onAuthenticated =
              [weak](AccountAuthentication result) {
                if (auto s = weak.lock()) s->complete(result);
                return makeReadyFuture();
              },
          .onBusyChanged =
              [weak](bool busy) {
                // The state can still exist after its dialog has left the tree, so the lock alone
                // is not enough before setState.
                auto s = weak.lock();
                if (s && s->mounted()) s->setState([&] { s->busy_ = busy; });
              }}));
    }
    if (error_) content.push_back(ui::text(*error_, {.style = errorStyle, .align = ui::TextAlign::center}));
    // While busy, Cancel gets an empty function and so has no action; with barrierDismissible
    // false as well, the dialog waits for the selector.
    return ui::alertDialog(
        {.title = kind.title,
         .content = ui::column({.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                                .mainAxisSize = ui::MainAxisSize::min,
                                .spacing = 12,
                                .children = std::move(content)}),
         .actions = {ui::textButton({.onPressed = busy_ ? std::function<void()>()
                                                        : [weak] {
                                                            // Popping without a value gives an empty optional,
                                                            // which the device dialog turns into false and the
                                                            // deletion dialog returns as it is.
                                                            if (auto s = weak.lock()) ui::Navigator::pop(s->context());
                                                          },
                                     .label = "Cancel"})},
         .contentWidth = 400,
         .scrollable = true});
  }

 private:
  // Closes with the proof only when it is for the expected account and that
  // account is still the signed-in one.
  void complete(const AccountAuthentication& result) {
    // A result can arrive after the dialog has closed, when there is nothing left to pop.
    if (!mounted()) return;
    const auto& kind = widget().kind;
    // Read at this moment, because the signed-in user may have changed since the dialog opened.
    const auto& user = widget().auth->currentState().user;
    // With "u1" expected, a result for "u1" with the right purpose still fails if the current user
    // is now "u2" or nobody.
    const bool matches = kind.expectedSubject && result.purpose == kind.purpose &&
                         result.user.uid == *kind.expectedSubject && user && user->uid == *kind.expectedSubject;
    if (!matches) {
      setState([&] { error_ = kind.mismatch; });
      return;
    }
    if (kind.purpose == AccountAuthPurpose::accountDeletion) {
      // The popped type has to be the one the entry function gave to showDialog: the authorization
      // here, a bool in the other branch.
      ui::Navigator::pop(context(), account::AccountDeletionAuthorization{result.user.uid});
    } else {
      ui::Navigator::pop(context(), true);
    }
  }

  bool busy_ = false;
  std::optional<std::string> error_;
};

std::shared_ptr<ui::StateBase> ReauthenticationDialog::createState() const {
  return std::make_shared<ReauthenticationDialogState>();
}

Task<bool> trueOnly(Future<std::optional<bool>> shown) { co_return (co_await shown).value_or(false); }

}  // namespace

Future<bool> showRecentAccountAuthenticationDialog(std::shared_ptr<account::WorkerAccountAuth> auth,
                                                   ui::BuildContext& context) {
  const auto& user = auth->currentState().user;
  // The subject is copied at opening, so a later change of user cannot change which account the
  // proof must match.
  DialogKind kind{"Confirm it's you", "Confirm your identity before removing a device from this account.",
                  AccountAuthPurpose::sensitiveAction,
                  user ? std::optional(user->uid) : std::nullopt,
                  "The confirmed identity does not match the signed-in account."};
  auto dialog = ui::make<ReauthenticationDialog>(std::move(auth), std::move(kind));
  return trueOnly(ui::Navigator::showDialog<bool>(
      context, [dialog](ui::BuildContext&) { return dialog; }, {.barrierDismissible = false}));
}

Future<std::optional<account::AccountDeletionAuthorization>> showAccountDeletionAuthorizationDialog(
    std::shared_ptr<account::WorkerAccountAuth> auth, ui::BuildContext& context, std::string authSubject) {
  // The subject comes from the caller, not from the current user. If the two differ, complete()
  // rejects every result, since it compares both with this value.
  DialogKind kind{"Confirm account deletion", "Confirm your identity before permanently deleting this account.",
                  AccountAuthPurpose::accountDeletion, std::move(authSubject),
                  "The confirmed identity does not match the account being deleted."};
  auto dialog = ui::make<ReauthenticationDialog>(std::move(auth), std::move(kind));
  return ui::Navigator::showDialog<account::AccountDeletionAuthorization>(
      context, [dialog](ui::BuildContext&) { return dialog; }, {.barrierDismissible = false});
}

}  // namespace orvane::account_ui
