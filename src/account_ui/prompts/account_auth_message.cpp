/*
 * Only one code is caught here; every other code passes unchanged to the selector's function, so a
 * new code needs its text there.
 */
#include "account_ui/prompts/account_auth_message.h"

#include "account_ui/screens/selector_auth_message.h"

namespace orvane::account_ui {

using Code = account::AccountAuthErrorCode;

std::string accountAuthMessage(Code code) {
  if (code == Code::providerSessionCleanupFailed) {
    return "You are signed out here, but the provider could not be disconnected.";
  }
  return selectorAuthMessage(code);
}

}  // namespace orvane::account_ui
