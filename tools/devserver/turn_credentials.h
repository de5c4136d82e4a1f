// Time-limited TURN credentials in the form a TURN server with a shared
// secret checks (coturn's "use-auth-secret"): the user name is the expiry in
// Unix seconds, ":" and the device id; the password is the base64 HMAC-SHA1
// of the user name under the secret.
#pragma once

#include <cstdint>
#include <string>

#include "core/value.h"

namespace orvane::devserver {

struct TurnSettings {
  std::string url;     // "turn:HOST:PORT" (with "?transport=..." when wanted)
  std::string secret;  // the TURN server's shared secret
};

inline constexpr std::int64_t kTurnLifetimeMs = 60 * 60 * 1000;

// The ICE server entry {"urls", "username", "credential"} valid until expiresAtMs.
ValueMap turnServer(const TurnSettings& settings, const std::string& deviceId, std::int64_t expiresAtMs);

}  // namespace orvane::devserver
