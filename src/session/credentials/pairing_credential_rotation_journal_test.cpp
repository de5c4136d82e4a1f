/*
 * Checks the exact JSON text of a rotation journal and the order in which decoding refuses bad
 * fields. The field cases start from one valid journal: it is encoded, parsed into a map, changed
 * in one or more keys and decoded again, so a failure comes from the changed keys alone. Failures
 * are compared as full text with the exception's type name, so wording and type are both held
 * fixed.
 */
#include "session/credentials/pairing_credential_rotation_journal.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/json.h"

namespace orvane::session {
namespace {

// base64url of 16 and of 32 bytes.
constexpr const char* kRotationId = "AAECAwQFBgcICQoLDA0ODw";
// One text serves as both token and hash, so a successful round trip shows that decoding checks
// the shape of the two fields and not whether one hashes to the other.
constexpr const char* kToken = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

PairingCredentialRotationJournal journal() {
  return {"pair-1", PairingRole::host, kRotationId, kToken, kToken, 1'800'000'000'000};
}

ValueMap journalJson() { return parseJson(journal().encode()).asMap(); }

// A journal that decodes yields "decoded" instead of a test abort, so a wrongly accepted case
// shows up as a plain text mismatch.
std::string decodeFailure(const ValueMap& json) {
  try {
    PairingCredentialRotationJournal::decode(toJson(Value(json)));
  } catch (const Exception& error) {
    return error.toString();
  }
  return "decoded";
}

TEST(PairingCredentialRotationJournalTest, EncodesKeysInOrderAndDecodesBack) {
  EXPECT_EQ(journal().encode(),
            std::string(R"({"pairingId":"pair-1","role":"host","rotationId":")") + kRotationId +
                R"(","nextAccessToken":")" + kToken + R"(","nextAccessTokenHash":")" + kToken +
                R"(","preparedExpiresAtMs":1800000000000})");
  EXPECT_EQ(PairingCredentialRotationJournal::decode(journal().encode()), journal());

  auto client = journalJson();
  client.set("role", "client");
  client.set("unknown", "ignored");
  EXPECT_EQ(PairingCredentialRotationJournal::decode(toJson(Value(client))).role,
            PairingRole::client);
}

TEST(PairingCredentialRotationJournalTest, RefusesTheFirstBrokenRule) {
  struct Case {
    const char* key;
    Value value;
    const char* failure;
  };
  // The 20-character rotationId is valid base64url but holds 15 bytes, one short of 16. "+"
  // belongs to the standard base64 alphabet and "==" is padding; both are refused. The double 5.0
  // is refused although it is a whole number.
  const Case cases[] = {
      {"pairingId", "", "FormatException: pairingId is invalid"},
      {"pairingId", 7, "FormatException: pairingId is invalid"},
      {"rotationId", Value(), "FormatException: rotationId is invalid"},
      {"rotationId", "AAECAwQFBgcICQoLDA0O", "FormatException: rotationId has an invalid length"},
      {"rotationId", "AAECAwQFBgcICQoLDA0O+w", "FormatException: rotationId is not base64url"},
      {"rotationId", "AAECAwQFBgcICQoLDA0ODw==", "FormatException: rotationId is not base64url"},
      {"nextAccessToken", kRotationId, "FormatException: nextAccessToken has an invalid length"},
      {"nextAccessTokenHash", "", "FormatException: nextAccessTokenHash is not base64url"},
      {"preparedExpiresAtMs", 0, "FormatException: preparedExpiresAtMs is invalid"},
      {"preparedExpiresAtMs", "5", "FormatException: preparedExpiresAtMs is invalid"},
      {"preparedExpiresAtMs", 5.0, "FormatException: preparedExpiresAtMs is invalid"},
      {"role", "admin", "ProtocolFormatException: Unsupported pairing role"},
      {"role", Value(), "ProtocolFormatException: Unsupported pairing role"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.failure);
    auto json = journalJson();
    json.set(item.key, item.value);
    EXPECT_EQ(decodeFailure(json), item.failure);
  }

  // Texts and expiry first, then the base64url fields, then the role.
  auto json = journalJson();
  json.set("role", "admin");
  json.set("nextAccessToken", "!");
  json.set("preparedExpiresAtMs", -1);
  EXPECT_EQ(decodeFailure(json), "FormatException: preparedExpiresAtMs is invalid");
  // With the expiry repaired the token's fault surfaces, while the equally broken role stays
  // unreported.
  json.set("preparedExpiresAtMs", 1);
  EXPECT_EQ(decodeFailure(json), "FormatException: nextAccessToken is not base64url");

  // This line proves that something is thrown; the try block below would pass silently without an
  // exception and only adds the check of the message.
  EXPECT_THROW(PairingCredentialRotationJournal::decode("[1]"), FormatException);
  try {
    PairingCredentialRotationJournal::decode("[1]");
  } catch (const FormatException& error) {
    EXPECT_EQ(error.message(), "Rotation journal must be an object");
  }
  EXPECT_THROW(PairingCredentialRotationJournal::decode("{"), FormatException);
}

}  // namespace
}  // namespace orvane::session
