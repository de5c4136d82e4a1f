// The values Mac enrollment shares between the client, the enrollment flow
// and its journal: 43-character tokens, the public-key fingerprint, the
// exact-origin rule, the server's snapshot and the invitation link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/future.h"
#include "core/value.h"

namespace orvane::account_api {

// ^[A-Za-z0-9_-]{43}$
bool validEnrollmentToken(std::string_view text);
// 32 secure-random bytes as unpadded base64url.
std::string newDeviceEnrollmentToken();
// SHA-256 of the key text's UTF-8 bytes as unpadded base64url; FormatException
// "Invalid installed device public key" unless the key is a token.
Future<std::string> deviceEnrollmentFingerprint(std::string publicKey);
// The origin's normalised text; FormatException "Mac enrollment requires an
// exact HTTPS origin" unless it is https with a host and nothing else.
std::string requireEnrollmentOrigin(std::string_view uri);

enum class DeviceEnrollmentStatus { pending, approved, cancelled, consumed };
std::string_view wireText(DeviceEnrollmentStatus status);

struct DeviceEnrollmentSnapshot {
  std::string enrollmentId;
  std::string publicKeyFingerprint;
  std::string displayName;
  std::int64_t expiresAtMs = 0;
  DeviceEnrollmentStatus status = DeviceEnrollmentStatus::pending;
  std::int64_t serverTimeMs = 0;
  std::optional<std::string> code;

  static DeviceEnrollmentSnapshot fromEnvelope(const ValueMap& answer, bool includesCode = false);
};

class DeviceEnrollmentInvitation {
 public:
  // FormatException "Invalid computer invitation proof" unless code and
  // fingerprint are tokens; the origin rule for the server.
  DeviceEnrollmentInvitation(std::string_view server, std::string code, std::string fingerprint);

  const std::string& server() const { return server_; }
  const std::string& code() const { return code_; }
  const std::string& fingerprint() const { return fingerprint_; }
  // orvane://add-mac?v=1&server=...&code=...&fingerprint=...
  std::string uri() const;

 private:
  std::string server_;
  std::string code_;
  std::string fingerprint_;
};

// Encodes a URI query component (a space becomes "+").
std::string encodeQueryComponent(std::string_view text);

}  // namespace orvane::account_api
