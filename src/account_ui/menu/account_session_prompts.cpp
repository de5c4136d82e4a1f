/*
 * Connects menu code to the re-authentication dialogs: each function finds the session scope from
 * the caller's context and passes its auth object on to the dialog. A missing scope or user comes
 * back as a failed future, not as an exception thrown from the call.
 */
#include "account_ui/menu/account_session_prompts.h"

#include "account_ui/gates/account_session_scope.h"
#include "account_ui/prompts/reauthentication_dialogs.h"

namespace orvane::account_ui {

namespace {

// The future is already completed with the error, so a caller meets it where it awaits, in the
// same place as a failure of the dialog itself.
template <typename T>
Future<T> failed(const char* message) {
  Completer<T> completer;
  completer.completeError(StateError(message));
  return completer.future();
}

}  // namespace

Future<bool> requestRecentAccountAuthentication(ui::BuildContext& context) {
  const auto* scope = AccountSessionScope::maybeOf(context);
  if (!scope || !scope->state().user) return failed<bool>("Recent authentication requires a signed-in account.");
  return showRecentAccountAuthenticationDialog(scope->auth(), context);
}

Future<std::optional<account::AccountDeletionAuthorization>> requestAccountDeletionAuthorization(
    ui::BuildContext& context) {
  const auto* scope = AccountSessionScope::maybeOf(context);
  if (!scope || !scope->state().user) {
    return failed<std::optional<account::AccountDeletionAuthorization>>(
        "Account deletion requires a signed-in account.");
  }
  return showAccountDeletionAuthorizationDialog(scope->auth(), context, scope->state().user->uid);
}

}  // namespace orvane::account_ui
