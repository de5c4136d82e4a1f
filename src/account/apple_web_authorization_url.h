// The authorization address of an Apple web sign-in challenge: it must lead
// to the control server's own authorization page for exactly that challenge.
#pragma once

#include <string_view>

namespace orvane::account {

// True when challengeId has the UUID form, state the 43-character token
// form, and the address is https on serverOrigin's origin, without user
// information or fragment, with the path "/v1/auth/apple/web/authorize" and
// exactly the query parameters challengeId and state, each once and equal
// to the given values.
bool validAppleWebAuthorizationUrl(std::string_view address, std::string_view challengeId,
                                   std::string_view serverOrigin, std::string_view state);

}  // namespace orvane::account
