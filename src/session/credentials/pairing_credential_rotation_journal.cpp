/*
 * Writes the rotation record as JSON and reads it back strictly. decode first checks that the
 * texts and the expiry are present and of the right type, then the encoded fields, then the role,
 * so a record with several errors reports the first in that order. encode checks nothing: a
 * default record can be written, but decode refuses it for its empty pairing id.
 */
#include "session/credentials/pairing_credential_rotation_journal.h"

#include <algorithm>

#include "core/base64.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/value.h"

namespace orvane::session {

namespace {

bool isBase64UrlCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// A missing key, a null and a value of another type all fail alike. Callers pass false for
// nonEmpty where checkBase64UrlField rejects the empty text later.
std::string requiredText(const ValueMap& json, std::string_view key, bool nonEmpty) {
  const std::string* text = json.get(key).ifString();
  if (text == nullptr || (nonEmpty && text->empty())) {
    throw FormatException(std::string(key) + " is invalid");
  }
  return *text;
}

}  // namespace

void checkBase64UrlField(std::string_view value, std::size_t bytes, std::string_view field) {
  // Checking the alphabet first refuses "=" padding whatever the decoder accepts. Unpadded, 16
  // bytes take 22 characters and 32 bytes take 43.
  if (value.empty() || !std::all_of(value.begin(), value.end(), isBase64UrlCharacter)) {
    throw FormatException(std::string(field) + " is not base64url");
  }
  const auto decoded = base64UrlDecode(value);
  if (!decoded) throw FormatException(std::string(field) + " is not base64url");
  if (decoded->size() != bytes)
    throw FormatException(std::string(field) + " has an invalid length");
}

std::string PairingCredentialRotationJournal::encode() const {
  return toJson(Value(ValueMap{
      {"pairingId", pairingId},
      {"role", std::string(toWire(role))},
      {"rotationId", rotationId},
      {"nextAccessToken", nextAccessToken},
      {"nextAccessTokenHash", nextAccessTokenHash},
      {"preparedExpiresAtMs", preparedExpiresAtMs},
  }));
}

PairingCredentialRotationJournal PairingCredentialRotationJournal::decode(std::string_view text) {
  const Value parsed = parseJson(text);
  // Points into the parsed value, which must stay alive until the last field is read.
  const ValueMap* json = parsed.ifMap();
  if (json == nullptr) throw FormatException("Rotation journal must be an object");

  PairingCredentialRotationJournal journal;
  journal.pairingId = requiredText(*json, "pairingId", true);
  journal.rotationId = requiredText(*json, "rotationId", false);
  journal.nextAccessToken = requiredText(*json, "nextAccessToken", false);
  journal.nextAccessTokenHash = requiredText(*json, "nextAccessTokenHash", false);
  const std::int64_t* expiresAt = json->get("preparedExpiresAtMs").ifInt();
  // Only the sign is checked, so a record whose expiry has passed still decodes and the caller
  // must compare it with the clock.
  if (expiresAt == nullptr || *expiresAt <= 0)
    throw FormatException("preparedExpiresAtMs is invalid");
  journal.preparedExpiresAtMs = *expiresAt;

  checkBase64UrlField(journal.rotationId, kRotationIdBytes, "rotationId");
  checkBase64UrlField(journal.nextAccessToken, kTokenBytes, "nextAccessToken");
  checkBase64UrlField(journal.nextAccessTokenHash, kTokenBytes, "nextAccessTokenHash");
  journal.role = pairingRoleFromWire(json->get("role"));
  return journal;
}

}  // namespace orvane::session
