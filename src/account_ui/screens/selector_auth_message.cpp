/*
 * Turns a sign-in error code into one fixed English sentence for the user. The sentence follows
 * what the user can do next and not the technical cause, so several codes share a text and the
 * text cannot be mapped back to a single code.
 */
#include "account_ui/screens/selector_auth_message.h"

namespace orvane::account_ui {

using Code = account::AccountAuthErrorCode;

// The switch has no default label, so a code without a case of its own also reaches the last
// return, and compilers that warn about unhandled enumerators can point it out.
std::string selectorAuthMessage(Code code) {
  switch (code) {
    case Code::invalidCode: return "That code is incorrect. Check it and try again.";
    case Code::challengeExpired: return "That code has expired. Request a new one.";
    case Code::invalidCredential: return "The verification code or sign-in response was not accepted. Try again.";
    case Code::userDisabled: return "This account is disabled. Contact support for help.";
    // Setup and provider problems share one text, because the user's way out of each is another
    // sign-in method.
    case Code::operationNotAllowed:
    case Code::providerConfiguration:
    case Code::providerUiUnavailable:
    case Code::invalidConfiguration: return "This sign-in method is not available right now. Try another method.";
    case Code::providerFailure: return "The sign-in provider could not complete. Try again.";
    case Code::networkUnavailable: return "Check your connection and try again.";
    case Code::rateLimited: return "Too many attempts. Wait a moment and try again.";
    case Code::requiresRecentLogin: return "Confirm your identity again before continuing.";
    case Code::noCurrentUser: return "Sign in to this account again before continuing.";
    case Code::userMismatch:
    case Code::tokenSubjectMismatch: return "The signed-in account changed. Continue with the original account.";
    case Code::sessionExpired: return "That code or session has expired. Try again.";
    case Code::sessionCorrupt:
    case Code::sessionStorageUnavailable:
    case Code::tokenUnavailable: return "Your sign-in session needs to be restarted. Sign in again.";
    case Code::cancelled:
    case Code::interrupted: return "Sign-in was cancelled.";
    // Both codes leave the switch and get the general sentence below it.
    case Code::providerSessionCleanupFailed:
    case Code::unknown: break;
  }
  return "Something went wrong. Please try again.";
}

}  // namespace orvane::account_ui
