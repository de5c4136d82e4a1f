/*
 * Turns each sign-in error code into the fixed text that GoogleSignInException::toString() shows.
 */
#include "platform/account_support/google_sign_in_client.h"

namespace orvane::platform {

std::string googleSignInErrorCodeName(GoogleSignInErrorCode code) {
  switch (code) {
    case GoogleSignInErrorCode::canceled:
      return "canceled";
    case GoogleSignInErrorCode::interrupted:
      return "interrupted";
    case GoogleSignInErrorCode::clientConfigurationError:
      return "clientConfigurationError";
    case GoogleSignInErrorCode::providerConfigurationError:
      return "providerConfigurationError";
    case GoogleSignInErrorCode::uiUnavailable:
      return "uiUnavailable";
    case GoogleSignInErrorCode::userMismatch:
      return "userMismatch";
    case GoogleSignInErrorCode::unknownError:
      return "unknownError";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast. With no default
  // case, compilers can warn when a new code lacks a name.
  return "unknownError";
}

}  // namespace orvane::platform
