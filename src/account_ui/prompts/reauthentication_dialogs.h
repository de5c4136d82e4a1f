// The modal dialogs in which the user proves again who they are before a
// sensitive account operation. Neither closes on a click outside it; while
// its selector is busy it cannot be cancelled.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account/worker_account_auth.h"
#include "core/async/future.h"
#include "ui/widget.h"

namespace orvane::account_ui {

// "Confirm it's you" before another device is removed: true only when the
// signed-in user re-authenticated.
Future<bool> showRecentAccountAuthenticationDialog(std::shared_ptr<account::WorkerAccountAuth> auth,
                                                   ui::BuildContext& context);

// "Confirm account deletion": the authorization for the subject's account,
// or none when cancelled.
Future<std::optional<account::AccountDeletionAuthorization>> showAccountDeletionAuthorizationDialog(
    std::shared_ptr<account::WorkerAccountAuth> auth, ui::BuildContext& context, std::string authSubject);

}  // namespace orvane::account_ui
