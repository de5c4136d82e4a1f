// The re-authentication dialogs, reached through the account session scope.
#pragma once

#include <optional>

#include "account/auth_vocabulary.h"
#include "core/async/future.h"
#include "ui/widget.h"

namespace orvane::account_ui {

// StateError "Recent authentication requires a signed-in account." without
// a scope or a signed-in user.
Future<bool> requestRecentAccountAuthentication(ui::BuildContext& context);
// StateError "Account deletion requires a signed-in account." likewise.
Future<std::optional<account::AccountDeletionAuthorization>> requestAccountDeletionAuthorization(
    ui::BuildContext& context);

}  // namespace orvane::account_ui
