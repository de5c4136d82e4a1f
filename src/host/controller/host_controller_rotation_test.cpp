/*
 * Checks the token rotation of an older-model pairing and the starts, forgetting and rejection
 * around it, with OlderPairingRig supplying the server answers and the keychain. Three tests make
 * the commit answer 503, which leaves a prepared rotation in the journal, and go on from there.
 * Answers have to be set before the call that sends the request, since approving already triggers
 * the rotation. Clearing the request list between phases makes the later counts cover the later
 * phase alone.
 */
#include <gtest/gtest.h>

#include "host/controller/host_texts_lifecycle.h"
#include "host/controller/pairing_keychain.h"
#include "host/controller/testing/older_pairing_rig.h"

namespace orvane::host {
namespace {

using testing::HttpAnswer;
using testing::OlderPairingRig;

struct OlderPairingTest : ::testing::Test, OlderPairingRig {};

TEST_F(OlderPairingTest, ApprovingStoresThePairingAndRotatesItsToken) {
  reachPendingOlderPairing();
  approve();
  ASSERT_TRUE(state().pairing.has_value());
  EXPECT_EQ(state().pairing->phase(), session::PairingPhase::confirmed);
  EXPECT_FALSE(state().pendingPairing.has_value());
  EXPECT_EQ(countRequests(kPrepare), 1u);
  EXPECT_EQ(countRequests(kCommit), 1u);
  // The stored pairing is the rotated one; the journal is gone.
  EXPECT_NE(state().pairing->accessToken(), "older-token");
  EXPECT_EQ(state().pairing->credentialRotatedAtMs(), 1700000000000);
  // The local variable hides the rig's method of the same name from here on, hence the explicit
  // this.
  const auto stored = this->stored(kPairingCredentialKey);
  ASSERT_TRUE(stored.has_value());
  // Memory and keychain must hold the same token; a rotation that updated just one of them would
  // fail here.
  EXPECT_EQ(parseJson(*stored).asMap().get("accessToken"), Value(state().pairing->accessToken()));
  EXPECT_FALSE(this->stored(kPairingRotationJournalKey).has_value());
  EXPECT_TRUE(state().rotationJournalClear);
}

TEST_F(OlderPairingTest, APendingRotationBlocksStartsUntilItCompletes) {
  // Only the commit fails. The prepare step still succeeds, so there is a prepared rotation for
  // the journal to keep.
  answers[kCommit] = {{503, R"({"error": "unavailable"})"}};
  reachPendingOlderPairing();
  approve();
  // The commit failed: the journal keeps the prepared rotation.
  ASSERT_TRUE(state().pairing.has_value());
  // The failed rotation answers none to its caller, but the pairing in the state stays, still with
  // its old token.
  EXPECT_EQ(state().pairing->accessToken(), "older-token");
  const auto journal = stored(kPairingRotationJournalKey);
  ASSERT_TRUE(journal.has_value());
  EXPECT_FALSE(state().rotationJournalClear);

  loop.resultOf(controller->stopHosting(false));
  // Drops the requests made while approving, so a prepare counted below could only come from the
  // start.
  requests.clear();
  auto start = controller->startHosting();
  pump();
  ASSERT_TRUE(start.isDone());
  EXPECT_EQ(state().error, kPairingRecoveryInProgressText);
  EXPECT_FALSE(controller->hasSession());
  // The start has to give up before it asks for a room.
  EXPECT_EQ(countRequests("POST /v1/pairings/pair-2/rooms"), 0u);
  // The same prepared rotation was tried again, not a new one.
  EXPECT_EQ(countRequests(kPrepare), 0u);
  EXPECT_EQ(countRequests(kCommit), 1u);

  // Once the commit goes through, the start proceeds with the rotated token.
  answers[kCommit] = {{200, olderStatus("confirmed", 1700000000000)}};
  answers["POST /v1/pairings/pair-2/rooms"] = {{200, olderRoomJson()}};
  auto retry = controller->startHosting();
  pump();
  ASSERT_TRUE(retry.isDone());
  EXPECT_EQ(countRequests("POST /v1/pairings/pair-2/rooms"), 1u);
  EXPECT_TRUE(controller->hasSession());
  EXPECT_FALSE(stored(kPairingRotationJournalKey).has_value());
  EXPECT_NE(state().pairing->accessToken(), "older-token");
}

TEST_F(OlderPairingTest, ForgettingThePhoneDeletesBothKeychainItems) {
  // The failed commit is what puts the second item, the journal, into the keychain beside the
  // credential.
  answers[kCommit] = {{503, R"({"error": "unavailable"})"}};
  reachPendingOlderPairing();
  approve();
  ASSERT_TRUE(stored(kPairingCredentialKey).has_value());
  ASSERT_TRUE(stored(kPairingRotationJournalKey).has_value());
  // The server no longer knows the pairing: that still counts as forgotten.
  answers[kRevoke] = {{404, R"({"error": "gone", "code": "pairing_not_found"})"}};
  auto forget = controller->forgetPairedClient();
  pump();
  ASSERT_TRUE(forget.isDone());
  EXPECT_EQ(countRequests(kRevoke), 1u);
  EXPECT_FALSE(state().pairing.has_value());
  EXPECT_FALSE(stored(kPairingCredentialKey).has_value());
  EXPECT_FALSE(stored(kPairingRotationJournalKey).has_value());
  EXPECT_FALSE(controller->hasSession());
  EXPECT_FALSE(state().remoteAccessEnabled);
  // The 404 must not surface as an error either.
  EXPECT_FALSE(state().error.has_value());
}

TEST_F(OlderPairingTest, RejectingRevokesThePendingPairingAndStoresNothing) {
  reachPendingOlderPairing();
  auto reject = controller->rejectPendingPairing();
  pump();
  ASSERT_TRUE(reject.isDone());
  // The server already knows the pairing before it is approved, so rejecting has to revoke it
  // there too.
  EXPECT_EQ(countRequests(kRevoke), 1u);
  EXPECT_FALSE(state().pendingPairing.has_value());
  EXPECT_FALSE(state().pairing.has_value());
  EXPECT_FALSE(state().pairingSafetyCode.has_value());
  EXPECT_FALSE(controller->hasSession());
  EXPECT_FALSE(state().remoteAccessEnabled);
  EXPECT_FALSE(stored(kPairingCredentialKey).has_value());
}

TEST_F(OlderPairingTest, TheStartUpRotationAndAStartShareOneRotation) {
  // The keychain does not answer at launch; the user retries it later, and
  // the retried start-up rotates the pairing confirmed meanwhile.
  store->setFault(platform::SecureStoreOperation::get, platform::FakeSecureStore::Fault{{}, {}, true});
  auto launch = controller->initialize();
  // Gives the launch enough time to stop waiting for the silent keychain and report it as
  // unavailable.
  loop.advance(std::chrono::seconds(12));
  pump();
  ASSERT_TRUE(launch.isDone());
  ASSERT_TRUE(state().secureStorageUnavailable);
  store->clearFaults();
  loop.resultOf(controller->refreshPermissions());
  answers[kCommit] = {{503, R"({"error": "unavailable"})"}};
  reachPendingOlderPairing(false);
  approve();
  // This leftover journal is what makes the retried start-up rotate at all.
  ASSERT_TRUE(stored(kPairingRotationJournalKey).has_value());
  loop.resultOf(controller->stopHosting(false));

  requests.clear();
  answers[kCommit] = {{200, olderStatus("confirmed", 1700000000000)}};
  answers["POST /v1/pairings/pair-2/rooms"] = {{200, olderRoomJson()}};
  // Holding the commit's answer keeps the first rotation in flight while the start arrives.
  hold(kCommit);
  auto retry = controller->retrySecureStorage();
  pump();
  // The retry finishes although the commit is unanswered, so it does not wait for the rotation.
  ASSERT_TRUE(retry.isDone());
  ASSERT_EQ(countRequests(kCommit), 1u);
  auto start = controller->startHosting();
  pump();
  // The start, by contrast, waits for the shared result before it opens a room.
  EXPECT_FALSE(start.isDone());
  release(kCommit);
  ASSERT_TRUE(start.isDone());
  // Still one commit after the release: the start joined the running rotation. No prepare means
  // that the journaled one was resumed.
  EXPECT_EQ(countRequests(kCommit), 1u);
  EXPECT_EQ(countRequests(kPrepare), 0u);
  EXPECT_EQ(countRequests("POST /v1/pairings/pair-2/rooms"), 1u);
  EXPECT_TRUE(controller->hasSession());
  EXPECT_NE(state().pairing->accessToken(), "older-token");
}

}  // namespace
}  // namespace orvane::host
