// The library's client of "orvane/apple_web_auth": runs the native web
// sign-in sheet for the account's web sign-in provider and turns its reply
// and its error codes into the account services' results and errors.
#pragma once

#include <memory>
#include <string>

#include "account/apple_web_sign_in_provider.h"
#include "core/async/future.h"
#include "core/channel/method_channel.h"

namespace orvane::host {

class HostAppleWebAuthentication {
 public:
  explicit HostAppleWebAuthentication(std::shared_ptr<Messenger> messenger);

  // The reply must be exactly {"receipt": 43 base64url characters, "state":
  // the state sent}; anything else is AccountAuthException invalidCredential.
  // Channel errors become AccountAuthExceptions by code (see the .cpp).
  Future<account::AppleWebAuthenticationResult> authenticate(std::string authorizationUrl, std::string serverOrigin,
                                                             std::string state, std::string operationId) const;
  // Channel failures pass to the caller.
  Future<void> cancel(std::string operationId) const;

 private:
  MethodChannel channel_;
};

}  // namespace orvane::host
