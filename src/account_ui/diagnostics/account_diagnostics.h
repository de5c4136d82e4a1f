// The one way the account screens record their sign-in and lifecycle events
// in the diagnostic log (scope "account").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_auth_exception.h"
#include "account/auth_vocabulary.h"
#include "core/value.h"

namespace orvane::account_ui {

struct AccountDiagnosticFacts {
  std::optional<std::string> method{};
  std::optional<account::AccountAuthPurpose> purpose{};
  std::optional<account::AccountAuthException> error{};
  std::optional<std::int64_t> elapsedMs{};
};

// The fields of an account event in their order; none for an event that is
// not an account event.
std::optional<ValueMap> accountDiagnosticFields(std::string_view event, const AccountDiagnosticFacts& facts);

// Records the event in the default log; an unknown event is ignored. Never
// throws.
void recordAccountDiagnostic(std::string_view event, const AccountDiagnosticFacts& facts = {});

// The facts of an error when it is an AccountAuthException, else none.
std::optional<account::AccountAuthException> accountAuthErrorOf(const std::exception_ptr& error);

}  // namespace orvane::account_ui
