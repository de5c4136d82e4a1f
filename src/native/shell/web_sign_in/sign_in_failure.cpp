/*
 * Turns a sign-in failure into the channel error the library gets, where the code alone tells
 * failures apart.
 */
#include "native/shell/web_sign_in/sign_in_failure.h"

namespace orvane::shell {

const char* signInFailureCode(SignInFailure failure) {
  switch (failure) {
    case SignInFailure::invalidRequest: return "apple_web_invalid_request";
    case SignInFailure::invalidCallback: return "apple_web_invalid_callback";
    case SignInFailure::unavailable: return "apple_web_unavailable";
    case SignInFailure::busy: return "apple_web_busy";
    case SignInFailure::cancelled: return "apple_web_cancelled";
    case SignInFailure::timedOut: return "apple_web_timeout";
    case SignInFailure::failed: return "apple_web_failed";
  }
  // Reached only by a value outside the enumeration; leaving out a default case lets compilers
  // warn about an enumerator without a code.
  return "apple_web_failed";
}

PlatformException signInChannelError(SignInFailure failure) {
  return PlatformException(signInFailureCode(failure), std::string("Apple sign-in could not complete."));
}

}  // namespace orvane::shell
