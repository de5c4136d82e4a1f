// How a web sign-in can fail, with the codes the library reads.
#pragma once

#include <string>
#include <variant>

#include "core/errors.h"

namespace orvane::shell {

enum class SignInFailure { invalidRequest, invalidCallback, unavailable, busy, cancelled, timedOut, failed };

const char* signInFailureCode(SignInFailure failure);
// The channel error: the code, one message for every failure, no details.
PlatformException signInChannelError(SignInFailure failure);

struct SignInReceipt {
  std::string receipt;
  std::string state;
  friend bool operator==(const SignInReceipt&, const SignInReceipt&) = default;
};

using SignInOutcome = std::variant<SignInReceipt, SignInFailure>;

}  // namespace orvane::shell
