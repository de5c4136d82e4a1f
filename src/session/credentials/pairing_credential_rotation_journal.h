// The record that makes a pairing-token rotation survive a crash: written
// after the control plane prepared the rotation and before the commit, so
// that the next attempt can commit (or discard) the same rotation. It holds
// the next access token in plain: it lives only in the keychain and is never
// logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "session/records/lease_enums.h"

namespace orvane::session {

struct PairingCredentialRotationJournal {
  std::string pairingId;
  PairingRole role = PairingRole::host;
  // base64url of 16 bytes.
  std::string rotationId;
  // base64url of 32 bytes, and of its SHA-256 hash.
  std::string nextAccessToken;
  std::string nextAccessTokenHash;
  // When the control plane forgets the prepared rotation, in milliseconds
  // since the epoch.
  std::int64_t preparedExpiresAtMs = 0;

  // One JSON object: "pairingId", "role", "rotationId", "nextAccessToken",
  // "nextAccessTokenHash", "preparedExpiresAtMs".
  std::string encode() const;
  // Strict reader (unknown keys are ignored): FormatException naming the
  // first broken rule, ProtocolFormatException "Unsupported pairing role".
  static PairingCredentialRotationJournal decode(std::string_view text);

  friend bool operator==(const PairingCredentialRotationJournal&,
                         const PairingCredentialRotationJournal&) = default;
};

// Decoded sizes of a rotation's id and of the access tokens it carries.
inline constexpr std::size_t kRotationIdBytes = 16;
inline constexpr std::size_t kTokenBytes = 32;

// FormatException "<field> is not base64url" unless value is unpadded
// base64url, "<field> has an invalid length" unless it decodes to `bytes`
// bytes.
void checkBase64UrlField(std::string_view value, std::size_t bytes, std::string_view field);

}  // namespace orvane::session
