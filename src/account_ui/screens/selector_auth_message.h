// The texts the sign-in selector shows for sign-in errors.
#pragma once

#include <string>

#include "account/account_auth_exception.h"

namespace orvane::account_ui {

std::string selectorAuthMessage(account::AccountAuthErrorCode code);

}  // namespace orvane::account_ui
