/*
 * Builds a rotation preparation from JSON, and only once both fields have passed their checks.
 */
#include "session/records/pairing_credential_rotation_preparation.h"

#include <algorithm>

#include "core/errors.h"
#include "protocol/field_readers.h"

namespace orvane::session {
namespace {

// Standard base64's '+' and '/' and the padding '=' are refused.
bool isBase64UrlCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

PairingCredentialRotationPreparation PairingCredentialRotationPreparation::fromJson(
    const ValueMap& json) {
  auto rotationId = protocol::requiredString(json, "rotationId");
  const auto expiresAtMs = protocol::requiredInt(json, "expiresAtMs");
  // A field that is missing or has the wrong type already fails in the readers above; this covers
  // values of the right type but the wrong form.
  if (rotationId.size() != 22 ||
      !std::all_of(rotationId.begin(), rotationId.end(), isBase64UrlCharacter) ||
      expiresAtMs <= 0) {
    throw ProtocolFormatException("Credential rotation preparation is invalid");
  }
  return PairingCredentialRotationPreparation(std::move(rotationId), expiresAtMs);
}

}  // namespace orvane::session
