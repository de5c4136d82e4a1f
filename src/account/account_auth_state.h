// The authentication state the authenticator publishes.
#pragma once

#include <optional>

#include "account/account_auth_exception.h"
#include "account/auth_vocabulary.h"

namespace orvane::account {

struct AccountAuthState {
  std::optional<AccountUser> user;
  // Why the last session ended, when it ended by an error.
  std::optional<AccountAuthException> terminationError;

  // Equal when the users are equal; the termination error takes no part.
  friend bool operator==(const AccountAuthState& a, const AccountAuthState& b) { return a.user == b.user; }
};

}  // namespace orvane::account
