// The Google sign-in client: initialised once with the desktop client
// identifier and the server client identifier, then an interactive
// authentication in the system browser that yields the account's ID token,
// and sign-out.
#pragma once

#include <optional>
#include <string>

#include "core/async/future.h"
#include "core/errors.h"

namespace orvane::platform {

enum class GoogleSignInErrorCode {
  canceled,
  interrupted,
  clientConfigurationError,
  providerConfigurationError,
  uiUnavailable,
  userMismatch,
  unknownError,
};

// The name of the code, as the account services record it ("canceled", ...).
std::string googleSignInErrorCodeName(GoogleSignInErrorCode code);

// "GoogleSignInException(<code name>, <message>)"
class GoogleSignInException : public Exception {
 public:
  GoogleSignInException(GoogleSignInErrorCode code, std::string message)
      : Exception(std::move(message)), code_(code) {}
  GoogleSignInErrorCode code() const { return code_; }
  std::string errorType() const override { return "GoogleSignInException"; }
  std::string toString() const override {
    return "GoogleSignInException(" + googleSignInErrorCodeName(code_) + ", " + message() + ")";
  }

 private:
  GoogleSignInErrorCode code_;
};

struct GoogleSignInAccount {
  std::optional<std::string> idToken;
};

class GoogleSignInClient {
 public:
  virtual ~GoogleSignInClient() = default;

  // Once per client; a second call fails with a StateError.
  virtual Future<void> initialize(std::string clientId, std::string serverClientId) = 0;
  // Fails with GoogleSignInException: canceled when the user gives up or the
  // time runs out, uiUnavailable when no browser can be opened, interrupted
  // when another authentication starts, clientConfigurationError when not
  // initialised.
  virtual Future<GoogleSignInAccount> authenticate() = 0;
  virtual Future<void> signOut() = 0;
};

}  // namespace orvane::platform
