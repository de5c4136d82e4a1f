// Checks, in a test server, that a request carries a valid device signature
// over exactly what was sent.
#pragma once

#include <optional>
#include <string>

#include "core/base64.h"
#include "platform/crypto.h"
#include "platform/testing/https_test_server.h"
#include "session/identity/device_identity.h"

namespace orvane::account::testing {

inline std::optional<std::string> headerOf(const platform::testing::RecordedRequest& request, std::string_view name) {
  const auto values = platform::headerValues(request.headers, name);
  if (values.size() != 1) return std::nullopt;
  return values[0];
}

// True when the four signature headers are present once each and the
// signature verifies for the request's method, path (without query) and
// body under the given public key.
inline bool hasValidDeviceSignature(const platform::testing::RecordedRequest& request,
                                    const std::string& expectedPublicKey) {
  const auto publicKey = headerOf(request, "x-pellidor-public-key");
  const auto timestamp = headerOf(request, "x-pellidor-timestamp");
  const auto nonce = headerOf(request, "x-pellidor-nonce");
  const auto signature = headerOf(request, "x-pellidor-signature");
  if (!publicKey || !timestamp || !nonce || !signature || *publicKey != expectedPublicKey) return false;
  const auto keyBytes = base64UrlDecode(*publicKey);
  const auto signatureBytes = base64UrlDecode(*signature);
  if (!keyBytes || !signatureBytes) return false;
  const std::string path = request.target.substr(0, request.target.find('?'));
  const std::string text =
      session::httpSigningText(request.method, path, std::stoll(*timestamp), *nonce, *publicKey, request.body);
  return platform::ed25519Verify(*keyBytes, platform::bytesOf(text), *signatureBytes);
}

}  // namespace orvane::account::testing
