/*
 * Runs the rotator on a fake loop with callbacks that log their names, and judges each attempt
 * mainly by the order of that log. The fixture's journal plays the persistent store: each call to
 * rotator() builds a new rotator, so whatever a later attempt resumes can have come only from
 * there. The answers of the control plane are replaceable functions with defaults for a successful
 * rotation, and a test overrides the ones it needs before running. Tests that expect success use
 * rotate(), while those that expect a failure keep the future and run the loop themselves.
 */
#include "session/credentials/pairing_credential_rotator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/fake/fake_loop.h"
#include "core/base64.h"
#include "core/json.h"
#include "platform/crypto.h"
#include "session/control_plane/control_plane_exception.h"

namespace orvane::session {
namespace {

// Serves as the rotator's clock and as the base of the times around it, so due checks do not
// depend on the fake loop's time.
constexpr std::int64_t kNowMs = 1'800'000'000'000;
constexpr std::int64_t kPeriodMs = kPairingCredentialRotationPeriodMs;

// The expiry of 9000 lies far before kNowMs, yet the rotations go ahead: only the phase and the
// rotation time decide whether one is due.
ValueMap credentialJson(std::int64_t rotatedAtMs, const char* phase = "confirmed") {
  auto json = parseJson(R"({"pairingId": "pair-1", "accessToken": "old-token", "role": "host",
      "phase": "confirmed", "peerDeviceId": "phone-7", "peerDeviceName": "Pixel",
      "localPublicKey": "LOCAL", "peerPublicKey": "PEER", "identityRequired": true,
      "sessionModel": "legacy-v1", "expiresAtMs": 9000})")
                  .asMap();
  json.set("phase", phase);
  json.set("credentialRotatedAtMs", rotatedAtMs);
  return json;
}

PairingCredential credential(std::int64_t rotatedAtMs = 0, const char* phase = "confirmed") {
  return PairingCredential::fromJson(credentialJson(rotatedAtMs, phase));
}

// A status is the credential's JSON without its token, so the token of a rotated credential can
// only come from the draft or the journal.
PairingStatus statusRotatedAt(std::int64_t rotatedAtMs) {
  auto json = credentialJson(rotatedAtMs);
  json.remove("accessToken");
  return PairingStatus::fromJson(json);
}

ControlPlaneException refusal(int status, std::string code) {
  return ControlPlaneException(status, "refused", std::move(code), std::nullopt);
}

// The error is taken by its concrete type, because make_exception_ptr copies the static type.
// Through a base class parameter it would be sliced, and the rotator's catch for
// ControlPlaneException would no longer match.
template <typename T>
Future<T> failed(auto error) {
  return makeFailedFuture<T>(std::make_exception_ptr(error));
}

constexpr const char* kJournaledToken = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// Each call builds an equal value, which lets a test compare the store with a fresh one to show
// that nothing was rewritten. The expiry is ten minutes (600'000 ms) after kNowMs.
PairingCredentialRotationJournal storedJournal(std::string pairingId = "pair-1") {
  return {std::move(pairingId), PairingRole::host, "AAECAwQFBgcICQoLDA0ODw",
          kJournaledToken,      kJournaledToken,   kNowMs + 600'000};
}

class PairingCredentialRotatorTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture and read its answers when they are called, so an answer
  // replaced after the rotator was built still takes effect.
  std::shared_ptr<PairingCredentialRotator> rotator() {
    PairingCredentialRotator::Callbacks callbacks;
    callbacks.prepare = [this](PrepareRotationArguments arguments) {
      events.push_back("prepare");
      prepared.push_back(arguments);
      return prepareAnswer(arguments);
    };
    callbacks.commit = [this](CommitRotationArguments arguments) {
      events.push_back("commit");
      committed.push_back(arguments);
      return commitAnswer();
    };
    callbacks.readPairingStatus = [this](std::string, PairingCredential pairing) {
      events.push_back("status");
      statusTokens.push_back(pairing.accessToken());
      return statusAnswer();
    };
    callbacks.loadJournal = [this] {
      events.push_back("load");
      return makeReadyFuture(journal);
    };
    callbacks.saveJournal = [this](PairingCredentialRotationJournal saved) {
      events.push_back("save");
      // The event is logged before the failure is returned, so "save" appears in the log even when
      // nothing was stored.
      if (saveFails) return failed<void>(FileSystemException("keychain locked"));
      journal = saved;
      return makeReadyFuture();
    };
    callbacks.clearJournal = [this] {
      events.push_back("clear");
      journal.reset();
      return makeReadyFuture();
    };
    callbacks.persistCredential = [this](PairingCredential rotated) {
      events.push_back("persist");
      if (persistFails) return failed<void>(FileSystemException("keychain locked"));
      persisted.push_back(rotated);
      return makeReadyFuture();
    };
    return PairingCredentialRotator::create(std::move(callbacks), kPeriodMs, [] { return kNowMs; });
  }

  PairingCredential rotate(const PairingCredential& given) {
    return loop.resultOf(rotator()->rotateIfNeeded("mac-1", given));
  }

  FakeLoop loop;
  std::optional<PairingCredentialRotationJournal> journal;
  // Echoes the requested rotation id, since the rotator refuses a preparation that carries another
  // one.
  std::function<Future<PairingCredentialRotationPreparation>(const PrepareRotationArguments&)>
      prepareAnswer = [](const PrepareRotationArguments& arguments) {
        return makeReadyFuture(PairingCredentialRotationPreparation::fromJson(
            ValueMap{{"rotationId", arguments.rotationId}, {"expiresAtMs", kNowMs + 600'000}}));
      };
  std::function<Future<PairingStatus>()> commitAnswer = [] {
    return makeReadyFuture(statusRotatedAt(kNowMs));
  };
  // Refuses the journaled token by default, so a test that reaches the status read without its own
  // answer ends up with the old credential.
  std::function<Future<PairingStatus>()> statusAnswer = [] {
    return failed<PairingStatus>(refusal(401, "pairing_auth_invalid"));
  };
  bool saveFails = false;
  bool persistFails = false;
  std::vector<std::string> events;
  std::vector<PrepareRotationArguments> prepared;
  std::vector<CommitRotationArguments> committed;
  std::vector<std::string> statusTokens;
  std::vector<PairingCredential> persisted;
};

TEST(PairingCredentialRotationDueTest, OnlyConfirmedCredentialsFallDueAfterThePeriod) {
  struct Case {
    std::int64_t rotatedAtMs;
    const char* phase;
    bool due;
  };
  // The period's edge is inclusive: exactly one period ago is due, one millisecond less is not.
  // The last two rows would be due by their time and are held back by the phase alone.
  const Case cases[] = {
      {0, "confirmed", true},
      {-5, "confirmed", true},
      {kNowMs - kPeriodMs, "confirmed", true},
      {kNowMs - kPeriodMs + 1, "confirmed", false},
      {0, "pending-confirmation", false},
      {0, "revoked", false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.rotatedAtMs);
    // The time is passed in because this test has no loop from which the default clock could read.
    EXPECT_EQ(pairingCredentialRotationDue(credential(item.rotatedAtMs, item.phase), kNowMs),
              item.due);
  }
}

TEST_F(PairingCredentialRotatorTest, RotatesWithTheJournalWrittenBeforeTheCommit) {
  const auto rotated = rotate(credential(0));
  EXPECT_THAT(events,
              ::testing::ElementsAre("load", "prepare", "save", "commit", "persist", "clear"));

  ASSERT_EQ(prepared.size(), 1u);
  ASSERT_EQ(committed.size(), 1u);
  const std::string token = committed[0].pairing.accessToken();
  // Unpadded base64url needs 43 characters for 32 bytes (256 bits / 6, rounded up), and by the
  // same sum 22 for the 16 bytes of a rotation id.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(base64UrlDecode(token)->size(), 32u);
  EXPECT_EQ(prepared[0].nextAccessTokenHash,
            base64UrlEncode(platform::sha256(platform::bytesOf(token))));
  // The prepare still carries the old token, while the commit below it already carries the new
  // one.
  EXPECT_EQ(prepared[0].pairing.accessToken(), "old-token");
  EXPECT_EQ(prepared[0].rotationId.size(), 22u);
  EXPECT_EQ(committed[0].rotationId, prepared[0].rotationId);
  EXPECT_EQ(committed[0].deviceId, "mac-1");

  EXPECT_EQ(rotated.accessToken(), token);
  // The rotation time comes from the status that answers the commit, not from the local clock.
  EXPECT_EQ(rotated.credentialRotatedAtMs(), kNowMs);
  EXPECT_EQ(persisted, std::vector<PairingCredential>{rotated});
  EXPECT_FALSE(journal.has_value());
}

TEST_F(PairingCredentialRotatorTest, NothingHappensWhenNotDue) {
  // Rotated one second ago. The journal is loaded all the same, because an unfinished rotation
  // takes precedence over the due check.
  const auto given = credential(kNowMs - 1000);
  EXPECT_EQ(rotate(given), given);
  EXPECT_THAT(events, ::testing::ElementsAre("load"));
}

TEST_F(PairingCredentialRotatorTest, AnInterruptedRotationIsResumedFromTheJournal) {
  // A 500 with this code does not end the rotation, so the commit's failure is passed on and the
  // journal stays.
  commitAnswer = [] { return failed<PairingStatus>(refusal(500, "internal")); };
  auto first = rotator()->rotateIfNeeded("mac-1", credential(0));
  loop.runUntilIdle();
  EXPECT_THROW(first.get(), ControlPlaneException);
  ASSERT_TRUE(journal.has_value());
  const auto saved = *journal;

  // The next attempt (here for a credential not due at all) commits the same
  // rotation without preparing a new one.
  events.clear();
  commitAnswer = [] { return makeReadyFuture(statusRotatedAt(kNowMs)); };
  // A credential that is not due would stop at "load" without a journal, so reaching the commit
  // proves the resume.
  const auto rotated = rotate(credential(kNowMs - 1000));
  EXPECT_THAT(events, ::testing::ElementsAre("load", "commit", "persist", "clear"));
  EXPECT_EQ(committed.back().rotationId, saved.rotationId);
  EXPECT_EQ(rotated.accessToken(), saved.nextAccessToken);
  // The single entry dates from the first attempt.
  EXPECT_EQ(prepared.size(), 1u);
}

TEST_F(PairingCredentialRotatorTest, AJournalOfAnotherPairingIsDiscarded) {
  journal = storedJournal("pair-2");
  // Not being due, the credential starts no rotation of its own once the foreign journal is gone,
  // which leaves "clear" as the last event.
  const auto given = credential(kNowMs - 1000);
  EXPECT_EQ(rotate(given), given);
  EXPECT_THAT(events, ::testing::ElementsAre("load", "clear"));
  EXPECT_FALSE(journal.has_value());
}

TEST_F(PairingCredentialRotatorTest, ADifferentPreparedRotationSavesNoJournal) {
  // Answers with a fixed id, while the rotator asks with one made of 16 random bytes, so the two
  // differ for all practical purposes.
  prepareAnswer = [](const PrepareRotationArguments&) {
    return makeReadyFuture(PairingCredentialRotationPreparation::fromJson(
        ValueMap{{"rotationId", "AAECAwQFBgcICQoLDA0ODw"}, {"expiresAtMs", kNowMs + 600'000}}));
  };
  auto rotating = rotator()->rotateIfNeeded("mac-1", credential(0));
  loop.runUntilIdle();
  ASSERT_TRUE(rotating.hasError());
  EXPECT_EQ(errorTextOf(rotating.error()),
            "FormatException: Control plane returned a different credential rotation");
  EXPECT_THAT(events, ::testing::ElementsAre("load", "prepare"));
  EXPECT_FALSE(journal.has_value());
}

TEST_F(PairingCredentialRotatorTest, EndedRotationKeepsTheOldTokenWhenTheServerRefusesTheNewOne) {
  for (const char* code : {"pairing_auth_invalid", "credential_rotation_expired",
                           "credential_rotation_not_prepared"}) {
    SCOPED_TRACE(code);
    journal = storedJournal();
    events.clear();
    // A 409 is not among the statuses that refuse a credential, so the code alone leads to the
    // status read, whose default 401 then refuses the token.
    commitAnswer = [code] { return failed<PairingStatus>(refusal(409, code)); };
    const auto given = credential(kNowMs - 1000);
    EXPECT_EQ(rotate(given), given);
    EXPECT_THAT(events, ::testing::ElementsAre("load", "commit", "status", "clear"));
    EXPECT_EQ(statusTokens.back(), kJournaledToken);
    EXPECT_FALSE(journal.has_value());
  }
  // The old credential was returned unchanged, so there was nothing to store.
  EXPECT_TRUE(persisted.empty());
}

TEST_F(PairingCredentialRotatorTest,
       EndedRotationKeepsTheNewTokenWhenAnEarlierCommitsAnswerWasLost) {
  journal = storedJournal();
  commitAnswer = [] {
    return failed<PairingStatus>(refusal(409, "credential_rotation_not_prepared"));
  };
  // The time differs from the default commit answer's kNowMs, so the check below shows that the
  // result was built from the status read.
  statusAnswer = [] { return makeReadyFuture(statusRotatedAt(kNowMs - 5000)); };
  // This credential is due, yet no "prepare" appears in the log: the journal is finished first.
  const auto rotated = rotate(credential(kNowMs - kPeriodMs));
  // Only the journaled token tells a lost answer from a refused rotation.
  EXPECT_EQ(statusTokens, std::vector<std::string>{kJournaledToken});
  EXPECT_EQ(rotated.accessToken(), kJournaledToken);
  EXPECT_EQ(rotated.credentialRotatedAtMs(), kNowMs - 5000);
  EXPECT_EQ(persisted, std::vector<PairingCredential>{rotated});
  EXPECT_THAT(events, ::testing::ElementsAre("load", "commit", "status", "persist", "clear"));
  EXPECT_FALSE(journal.has_value());
}

TEST_F(PairingCredentialRotatorTest, FailuresThatLeaveTheOutcomeOpenKeepTheJournal) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // The cases fail at three successive points: the commit itself, the status read after an ended
  // rotation, and the storing of a rotation that was committed.
  const Case cases[] = {
      {"commit refused by a server error",
       [this] { commitAnswer = [] { return failed<PairingStatus>(refusal(500, "internal")); }; }},
      {"status read fails after an ended rotation",
       [this] {
         commitAnswer = [] {
           return failed<PairingStatus>(refusal(409, "credential_rotation_expired"));
         };
         statusAnswer = [] {
           return failed<PairingStatus>(SocketException("Network is unreachable"));
         };
       }},
      {"persisting the rotated credential fails", [this] { persistFails = true; }},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    journal = storedJournal();
    // Undoes what the previous case arranged. The status answer is left as it was, because the
    // case that follows commits successfully and never reads the status.
    commitAnswer = [] { return makeReadyFuture(statusRotatedAt(kNowMs)); };
    persistFails = false;
    item.arrange();
    auto rotating = rotator()->rotateIfNeeded("mac-1", credential(0));
    loop.runUntilIdle();
    EXPECT_TRUE(rotating.hasError());
    // The credential was due, so an unchanged journal also shows that no new draft replaced it.
    EXPECT_EQ(journal, storedJournal());
  }
}

TEST_F(PairingCredentialRotatorTest, AJournalThatCannotBeSavedStopsBeforeTheCommit) {
  saveFails = true;
  auto rotating = rotator()->rotateIfNeeded("mac-1", credential(0));
  loop.runUntilIdle();
  EXPECT_THROW(rotating.get(), FileSystemException);
  // The log stops at the failed save: the server was asked to prepare but not to commit, and no
  // clear follows.
  EXPECT_THAT(events, ::testing::ElementsAre("load", "prepare", "save"));
}

}  // namespace
}  // namespace orvane::session
