// Reading the library's "authenticate" and "cancel" arguments and the
// browser's callback URL. Each reader accepts only what it can vouch for.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/value.h"
#include "native/shell/web_sign_in/sign_in_failure.h"
#include "native/shell/web_sign_in/url_rules.h"

namespace orvane::shell {

struct SignInRequest {
  std::string operationId;
  WebUrl authorizationUrl;
  std::string state;
};

inline constexpr const char* kCallbackScheme = "orvane-auth";

// The "authenticate" arguments as a request, or none (invalidRequest).
std::optional<SignInRequest> readSignInRequest(const Value& arguments);

// The "cancel" arguments' operation id, or none (invalidRequest).
std::optional<std::string> readCancelOperationId(const Value& arguments);

// Whether a callback URL carries the request's state as one of its query
// items. One that does not was not sent for this sign-in.
bool callbackCarriesState(std::string_view callbackUrl, const std::string& state);

// What a callback URL means for the request: the receipt, or the failure it
// carries (cancelled, failed) or is (invalidCallback).
SignInOutcome readSignInCallback(std::string_view callbackUrl, const SignInRequest& request);

}  // namespace orvane::shell
