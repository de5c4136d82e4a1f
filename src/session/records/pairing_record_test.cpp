/*
 * Tests how pairing records are read, written and merged, and also covers session credentials and
 * the rotation preparation. Most pairing cases start from one valid JSON object and change a
 * single field, so that a failure points to one rule. Refusals are compared by exact message,
 * which shows which check fired and not merely that something threw.
 */
#include "session/records/pairing_record.h"

#include <gtest/gtest.h>

#include "session/records/pairing_credential_rotation_preparation.h"
#include "session/records/session_credentials.h"
#include "session/testing/session_test_support.h"

namespace orvane::session {
namespace {

using testing::jsonObject;
using testing::messageOf;
using testing::with;
using testing::without;

// A confirmed account-v1 credential with a consistent lease.
ValueMap confirmedCredentialJson() {
  // The cases below rely on these values: revision 4 leaves room for an older 3 and a newer 5, and
  // the rotation time 1000 is later than the 500 used in the merge test.
  return jsonObject(R"({"pairingId": "pair-1", "accessToken": "tok-1", "role": "host",
      "phase": "confirmed", "peerDeviceId": "phone-7", "peerDeviceName": "Pixel",
      "localPublicKey": "LOCAL", "peerPublicKey": "PEER", "identityRequired": true,
      "sessionModel": "account-v1", "leaseRevision": 4, "controllerGeneration": 2,
      "roomId": "room-1", "sessionId": "sess-1", "accessMode": "full-access",
      "credentialRotatedAtMs": 1000, "expiresAtMs": 9000})");
}

// A status shares all the credential's fields except the token, so a credential's JSON without it
// serves as a status.
PairingStatus statusFrom(const ValueMap& credentialJson) {
  return PairingStatus::fromJson(without(credentialJson, "accessToken"));
}

TEST(PairingCredential, WritesAll17KeysInOrderAndReadsThemBack) {
  const auto credential = PairingCredential::fromJson(confirmedCredentialJson());
  const auto json = credential.toJson();
  // The keys are collected by iterating, because the order itself is under test and not just their
  // presence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "pairingId", "accessToken", "role", "phase", "peerDeviceId", "peerDeviceName",
                      "localPublicKey", "peerPublicKey", "identityRequired", "sessionModel",
                      "leaseRevision", "controllerGeneration", "roomId", "sessionId", "accessMode",
                      "credentialRotatedAtMs", "expiresAtMs"}));
  EXPECT_EQ(Value(json), Value(confirmedCredentialJson()));
  // The defaulted comparison covers the shared base fields and the token, so this round trip
  // checks every field.
  EXPECT_EQ(PairingCredential::fromJson(json), credential);
}

TEST(PairingCredential, ALegacyRecordTakesDefaultsAndSkipsTheLeaseRules) {
  // This record is confirmed without a room or a lease, which account-v1 would refuse. It passes
  // because a missing session model reads as legacyV1 and checkLease returns at once.
  const auto credential = PairingCredential::fromJson(jsonObject(
      R"({"pairingId": "p", "accessToken": "t", "role": "client", "phase": "confirmed",
          "expiresAtMs": 5})"));
  EXPECT_EQ(credential.sessionModel(), SessionModel::legacyV1);
  EXPECT_FALSE(credential.identityRequired());
  EXPECT_EQ(credential.leaseRevision(), 0);
  EXPECT_FALSE(credential.accessMode().has_value());
  const auto json = credential.toJson();
  EXPECT_TRUE(json.get("peerDeviceId").isNull());
  EXPECT_EQ(json.get("sessionModel"), Value("legacy-v1"));
}

TEST(PairingCredential, RefusesBrokenFieldsInWireOrder) {
  // Each case breaks one field and expects that field's own message. The null phase is refused
  // because only the session model turns null into a default. The missing expiry is reported by
  // its reader, before the lease is checked.
  const struct {
    ValueMap json;
    const char* message;
  } cases[] = {
      {without(confirmedCredentialJson(), "pairingId"), "pairingId must be a non-empty string"},
      {without(confirmedCredentialJson(), "accessToken"), "accessToken must be a non-empty string"},
      {with(confirmedCredentialJson(), "role", "Host"), "Unsupported pairing role"},
      {with(confirmedCredentialJson(), "phase", nullptr), "Unsupported pairing phase"},
      {with(confirmedCredentialJson(), "sessionModel", "account-v2"), "Unsupported session model"},
      {with(confirmedCredentialJson(), "accessMode", "open"), "Unsupported room access mode"},
      {without(confirmedCredentialJson(), "expiresAtMs"), "expiresAtMs must be a finite integer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messageOf<ProtocolFormatException>([&] { PairingCredential::fromJson(c.json); }),
              c.message);
  }
}

TEST(PairingStatus, AppliesTheAccountLeaseRules) {
  // The smallest valid account lease: revision 0 and generation 0 pass only because this is a
  // locked host room that is waiting.
  const auto standby = jsonObject(R"({"pairingId": "p", "role": "host",
      "phase": "waiting-for-phone", "sessionModel": "account-v1", "leaseRevision": 0,
      "controllerGeneration": 0, "roomId": "r", "sessionId": "s", "accessMode": "locked",
      "expiresAtMs": 10})");
  EXPECT_NO_THROW(PairingStatus::fromJson(standby));

  const auto incomplete = "Account session lease facade is incomplete";
  // The first two fail because revision 0 is not allowed in those phases. The next three lack an
  // access mode, a usable room id or a session id. The last three have a valid revision but break
  // the waiting phase's rules: generation 1, full access, and generation -1.
  const ValueMap refused[] = {
      with(standby, "phase", "confirmed"),
      with(standby, "phase", "pending-confirmation"),
      without(standby, "accessMode"),
      with(standby, "roomId", ""),
      without(standby, "sessionId"),
      with(with(standby, "leaseRevision", 1), "controllerGeneration", 1),
      with(with(standby, "leaseRevision", 1), "accessMode", "full-access"),
      with(with(standby, "leaseRevision", 2), "controllerGeneration", -1),
  };
  for (const auto& json : refused) {
    EXPECT_EQ(messageOf<ProtocolFormatException>([&] { PairingStatus::fromJson(json); }),
              incomplete)
        << Value(json).describe();
  }
  // With revision 1 a pending record no longer needs the standby exception, and neither
  // phase-specific rule applies to it, so locked with generation 0 is accepted.
  EXPECT_NO_THROW(PairingStatus::fromJson(
      with(with(standby, "phase", "pending-confirmation"), "leaseRevision", 1)));
  // Revoked at revision 0 still counts as standby, unlike the pending and confirmed cases above.
  EXPECT_NO_THROW(PairingStatus::fromJson(with(standby, "phase", "revoked")));
}

TEST(PairingCredential, WithStatusMergesANewerStatus) {
  const auto credential = PairingCredential::fromJson(confirmedCredentialJson());
  // The status starts as a copy of the credential, so the identity checks pass and only the fields
  // changed here can differ after the merge.
  auto statusJson = confirmedCredentialJson();
  statusJson = with(statusJson, "leaseRevision", 5);
  statusJson = with(statusJson, "controllerGeneration", 3);
  statusJson = with(statusJson, "credentialRotatedAtMs", 500);
  statusJson = with(statusJson, "peerDeviceName", nullptr);
  statusJson = with(statusJson, "roomId", "room-2");
  statusJson = with(statusJson, "expiresAtMs", 12000);
  // statusFrom drops the token, so the "tok-1" expected below can only come from the credential.
  const auto merged = credential.withStatus(statusFrom(statusJson));
  EXPECT_EQ(merged.accessToken(), "tok-1");
  EXPECT_EQ(merged.leaseRevision(), 5);
  EXPECT_EQ(merged.controllerGeneration(), 3);
  EXPECT_EQ(merged.credentialRotatedAtMs(), 1000) << "the later rotation time is kept";
  EXPECT_FALSE(merged.peerDeviceName().has_value()) << "taken from the status even when absent";
  EXPECT_EQ(merged.roomId(), "room-2");
  EXPECT_EQ(merged.expiresAtMs(), 12000);
  EXPECT_TRUE(merged.identityRequired());

  const auto unchanged = credential.withAccessToken("tok-2");
  EXPECT_EQ(unchanged.accessToken(), "tok-2");
  EXPECT_EQ(unchanged.pairingId(), credential.pairingId());
}

TEST(PairingCredential, WithStatusRefusesStatusesThatDoNotBelongOrRegress) {
  const auto credential = PairingCredential::fromJson(confirmedCredentialJson());
  // Each status must pass the checks that come before the one it targets. The third has only the
  // required keys, so it reads as a legacy record, skips the lease rules and matches on id and
  // role, then fails on the session model. Revision 3 is a consistent lease by itself and is
  // refused only against the stored 4.
  const struct {
    ValueMap statusJson;
    const char* message;
  } cases[] = {
      {with(confirmedCredentialJson(), "pairingId", "pair-2"),
       "Pairing status does not match its saved credential"},
      {with(confirmedCredentialJson(), "role", "client"),
       "Pairing status does not match its saved credential"},
      {jsonObject(R"({"pairingId": "pair-1", "role": "host", "phase": "confirmed",
          "expiresAtMs": 1})"),
       "Pairing status changed its session model"},
      {with(confirmedCredentialJson(), "leaseRevision", 3),
       "Account session status moved to an older lease revision"},
      {with(confirmedCredentialJson(), "localPublicKey", "OTHER"),
       "The saved local device identity changed"},
      {with(confirmedCredentialJson(), "peerPublicKey", "OTHER"),
       "The paired device identity changed"},
      {with(confirmedCredentialJson(), "identityRequired", false),
       "The pairing attempted to disable device identity verification"},
  };
  // The status is parsed inside the lambda too, so the exact message is what shows that withStatus
  // refused it and not fromJson.
  for (const auto& c : cases) {
    EXPECT_EQ(messageOf<ProtocolFormatException>(
                  [&] { credential.withStatus(statusFrom(c.statusJson)); }),
              c.message);
  }
}

TEST(SessionCredentials, ReadsOptionalMembers) {
  const auto full = SessionCredentials::fromJson(jsonObject(
      R"({"expiresAtMs": 100, "iceServers": [{"urls": ["stun:stun.example.org"]}],
          "turnExpiresAtMs": 90, "accessMode": "locked"})"));
  EXPECT_EQ(full.expiresAtMs(), 100);
  EXPECT_EQ(full.iceServers().size(), 1u);
  EXPECT_EQ(full.turnExpiresAtMs(), 90);
  EXPECT_EQ(full.accessMode(), RoomAccessMode::locked);
  // With only the expiry given, the server list is empty rather than absent, while the other two
  // members stay unset.
  const auto bare = SessionCredentials::fromJson(jsonObject(R"({"expiresAtMs": 100})"));
  EXPECT_TRUE(bare.iceServers().empty());
  EXPECT_FALSE(bare.turnExpiresAtMs().has_value());
  EXPECT_FALSE(bare.accessMode().has_value());
}

TEST(PairingCredentialRotationPreparation, NeedsA22CharacterIdAndAPositiveExpiry) {
  // The expiry of 1 is the lowest accepted value; the loop below tries 0.
  const auto ok = PairingCredentialRotationPreparation::fromJson(
      jsonObject(R"({"rotationId": "AAECAwQFBgcICQoLDA0ODw", "expiresAtMs": 1})"));
  EXPECT_EQ(ok.rotationId(), "AAECAwQFBgcICQoLDA0ODw");
  // One fault per text: an id of 21 characters, an expiry of 0, and an id of the right length that
  // ends in '+', which is not a base64url character. All three give the same message.
  for (const auto* text : {R"({"rotationId": "AAECAwQFBgcICQoLDA0OD", "expiresAtMs": 1})",
                           R"({"rotationId": "AAECAwQFBgcICQoLDA0ODw", "expiresAtMs": 0})",
                           R"({"rotationId": "AAECAwQFBgcICQoLDA0OD+", "expiresAtMs": 1})"}) {
    EXPECT_EQ(messageOf<ProtocolFormatException>(
                  [&] { PairingCredentialRotationPreparation::fromJson(jsonObject(text)); }),
              "Credential rotation preparation is invalid");
  }
}

}  // namespace
}  // namespace orvane::session
