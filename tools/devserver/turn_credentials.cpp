/*
 * Derives a TURN login from the shared secret by computation alone, so no issued login is stored
 * here.
 */
#include "turn_credentials.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "core/base64.h"

namespace orvane::devserver {

ValueMap turnServer(const TurnSettings& settings, const std::string& deviceId, std::int64_t expiresAtMs) {
  // Integer division drops the milliseconds: 1700000000999 for device "a" gives "1700000000:a".
  const std::string username = std::to_string(expiresAtMs / 1000) + ":" + deviceId;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha1(), settings.secret.data(), static_cast<int>(settings.secret.size()),
            reinterpret_cast<const unsigned char*>(username.data()), username.size(), digest, &length)) {
    throw std::runtime_error("TURN credential: HMAC failed");
  }
  // HMAC sets only the first length bytes of digest: 20 for SHA-1.
  return ValueMap{{"urls", ValueList{settings.url}},
                  {"username", username},
                  {"credential", base64Encode(Bytes(digest, digest + length))}};
}

}  // namespace orvane::devserver
