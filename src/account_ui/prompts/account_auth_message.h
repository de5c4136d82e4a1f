// The user texts of sign-in and session errors, shared by every account
// screen.
#pragma once

#include <string>

#include "account/account_auth_exception.h"

namespace orvane::account_ui {

// What the account menu and the recovery screens show: the selector's text,
// except that a failed provider clean-up after sign-out is named.
std::string accountAuthMessage(account::AccountAuthErrorCode code);

}  // namespace orvane::account_ui
