// The server's answer to a prepared pairing-token rotation.
#pragma once

#include <cstdint>
#include <string>

#include "core/value.h"

namespace orvane::session {

class PairingCredentialRotationPreparation {
 public:
  // "rotationId": 22 base64url characters; "expiresAtMs" above 0. Throws
  // ProtocolFormatException "Credential rotation preparation is invalid".
  static PairingCredentialRotationPreparation fromJson(const ValueMap& json);

  const std::string& rotationId() const { return rotationId_; }
  std::int64_t expiresAtMs() const { return expiresAtMs_; }

 private:
  PairingCredentialRotationPreparation(std::string rotationId, std::int64_t expiresAtMs)
      : rotationId_(std::move(rotationId)), expiresAtMs_(expiresAtMs) {}

  std::string rotationId_;
  std::int64_t expiresAtMs_;
};

}  // namespace orvane::session
