/*
 * Checks the session store against a fake keychain whose next calls can be made to fail, hang,
 * wait or prompt, on a loop whose clock moves only when told to. Most cases seed items, run an
 * operation and then peek at both keys, because the result of a read alone does not show whether
 * something was migrated, marked or removed. The timing cases advance the clock to just before a
 * limit and then over it.
 */
#include "account/session_store.h"

#include <gtest/gtest.h>

#include "account/testing/session_testing.h"
#include "account/worker_auth_session.h"
#include "core/async/fake/fake_loop.h"
#include "platform/account_support/fake/fake_secure_store.h"

namespace orvane::account {
namespace {

using namespace std::chrono_literals;
using platform::FakeSecureStore;
using platform::SecureStoreOperation;
using Store = SecureWorkerAuthSessionStore;

// Member order matters: the store's constructor asks for the current loop and copies the
// configuration and keychain, so these are declared before it, and the text is encoded for the
// same configuration.
class SessionStoreTest : public ::testing::Test {
 protected:
  std::optional<std::string> keyValue() const { return keychain->peek(Store::kService, store.key()); }
  std::optional<std::string> legacyValue() const { return keychain->peek(Store::kService, Store::kLegacyKey); }

  FakeLoop loop;
  WorkerAuthConfiguration configuration{"https://api.example.com"};
  std::shared_ptr<FakeSecureStore> keychain = std::make_shared<FakeSecureStore>();
  Store store{configuration, keychain};
  std::string text = testing::sessionRecord().encode(configuration);
};

TEST_F(SessionStoreTest, KeyIsBoundToTheServer) {
  // The whole key is pinned because a change to its prefix or hash would leave sessions already
  // stored under it unfound.
  EXPECT_EQ(store.key(),
            "pellidor.account_session.v2.137b9e5e4e13211ce3487cb1f3148ad0ef4147e2a4647ca12191bd2c8528b646");
  Store other(WorkerAuthConfiguration("https://other.example"), keychain);
  EXPECT_NE(other.key(), store.key());
}

TEST_F(SessionStoreTest, WriteReadAndSignOutTombstone) {
  EXPECT_EQ(loop.resultOf(store.read()), std::nullopt);
  loop.resultOf(store.write(text));
  EXPECT_EQ(loop.resultOf(store.read()), text);
  loop.resultOf(store.remove());
  EXPECT_EQ(keyValue(), Store::kTombstone);
  EXPECT_EQ(loop.resultOf(store.read()), std::nullopt);
  loop.resultOf(store.write(text));
  EXPECT_EQ(keyValue(), text);
}

TEST_F(SessionStoreTest, InvalidTextIsRefusedBeforeAnythingIsStored) {
  EXPECT_THROW(loop.resultOf(store.write("{}")), WorkerAuthSessionFormatException);
  // A well-formed session is still refused when it was encoded for another server.
  const auto otherServer = testing::sessionRecord().encode(WorkerAuthConfiguration("https://other.example"));
  EXPECT_THROW(loop.resultOf(store.write(otherServer)), WorkerAuthSessionFormatException);
  EXPECT_EQ(keychain->callCount(SecureStoreOperation::put), 0u);
}

TEST_F(SessionStoreTest, LegacyValueOfThisServerIsMigratedOnce) {
  keychain->seed(Store::kService, Store::kLegacyKey, text);
  EXPECT_EQ(loop.resultOf(store.read()), text);
  EXPECT_EQ(keyValue(), text);
  EXPECT_EQ(legacyValue(), std::nullopt);
}

TEST_F(SessionStoreTest, LegacyValueOfAnotherServerIsLeftAlone) {
  const auto otherServer = testing::sessionRecord().encode(WorkerAuthConfiguration("https://other.example"));
  keychain->seed(Store::kService, Store::kLegacyKey, otherServer);
  EXPECT_EQ(loop.resultOf(store.read()), std::nullopt);
  // Write and remove both clear legacy items without naming an expected text, so only the failed
  // decoding keeps this one.
  loop.resultOf(store.write(text));
  loop.resultOf(store.remove());
  EXPECT_EQ(legacyValue(), otherServer);
}

TEST_F(SessionStoreTest, LegacyValueBesideACurrentSessionGoesWithTheNextWriteOrDelete) {
  const auto older = testing::sessionRecord("older").encode(configuration);
  keychain->seed(Store::kService, store.key(), text);
  keychain->seed(Store::kService, Store::kLegacyKey, older);
  EXPECT_EQ(loop.resultOf(store.read()), text);
  EXPECT_EQ(legacyValue(), older) << "a read removes only an identical legacy value";
  // Unlike the read, a removal names no expected text, so the differing older session goes too.
  loop.resultOf(store.remove());
  EXPECT_EQ(legacyValue(), std::nullopt);
}

TEST_F(SessionStoreTest, ASignOutTheKeyringRefusesToMarkRemovesTheSessionInstead) {
  const auto refused = std::make_exception_ptr(PlatformException(platform::kSecureStoreFailed, "write refused"));
  keychain->seed(Store::kService, store.key(), text);
  keychain->seed(Store::kService, Store::kLegacyKey, text);
  // The refused put leads to removal of the item, which leaves no tombstone. The legacy copy must
  // go as well, or the last read here would bring the session back.
  keychain->faultNext(SecureStoreOperation::put, {.error = refused});
  loop.resultOf(store.remove());
  EXPECT_EQ(keyValue(), std::nullopt);
  EXPECT_EQ(legacyValue(), std::nullopt);
  EXPECT_EQ(loop.resultOf(store.read()), std::nullopt);

  // A keyring that refuses the removal as well keeps the text: that is a failure.
  keychain->seed(Store::kService, store.key(), text);
  keychain->faultNext(SecureStoreOperation::put, {.error = refused});
  keychain->faultNext(SecureStoreOperation::remove,
                      {.error = std::make_exception_ptr(PlatformException(platform::kSecureStoreLocked, "locked"))});
  try {
    loop.resultOf(store.remove());
    ADD_FAILURE() << "expected a failure";
  } catch (const PlatformException& error) {
    // The caller gets the error of the refused write, not the "locked" one of the removal that
    // followed.
    EXPECT_EQ(error.code(), platform::kSecureStoreFailed);
  }
  EXPECT_EQ(keyValue(), text);
}

TEST_F(SessionStoreTest, HungKeychainFailsWithinTheBoundAndDoesNotBlockLaterOperations) {
  keychain->faultNext(SecureStoreOperation::get, {.hang = true});
  // The hung read holds the mutex, so the write cannot start until the read times out and frees
  // it.
  auto hung = store.read();
  auto queued = store.write(text);
  // The promise is twelve seconds, whatever the constant says.
  loop.advance(12s - 1ms);
  EXPECT_FALSE(hung.isDone());
  EXPECT_FALSE(queued.isDone());
  loop.advance(1ms);
  EXPECT_THROW(hung.get(), TimeoutException);
  loop.runUntilIdle();
  EXPECT_TRUE(queued.isDone());
  EXPECT_FALSE(queued.hasError());
  EXPECT_EQ(keyValue(), text);
  // The late answer of the abandoned read changes nothing.
  keychain->releaseHung();
  // The read took turn 1 and the write turn 2, so the read is no longer current when its answer
  // comes.
  loop.runUntilIdle();
  EXPECT_EQ(keyValue(), text);
}

// A locked keyring asks the user to unlock it; the user may take longer over
// that prompt than the store's bound allows the keyring itself.
TEST_F(SessionStoreTest, AnUnlockPromptIsWaitedForHoweverLongTheUserTakes) {
  keychain->seed(Store::kService, store.key(), text);
  // Twenty seconds is longer than the twelve-second bound, so the read would time out if the
  // prompt counted.
  keychain->faultNext(SecureStoreOperation::get, {.prompt = 20s});
  auto read = store.read();
  loop.advance(20s - 1ms);
  EXPECT_FALSE(read.isDone());
  EXPECT_TRUE(keychain->prompting());
  loop.advance(1ms);
  loop.runUntilIdle();
  ASSERT_TRUE(read.isDone());
  EXPECT_EQ(read.get(), text);

  // The same holds for a sign-out, whose prompt comes on the tombstone write.
  keychain->faultNext(SecureStoreOperation::put, {.prompt = 20s});
  auto removal = store.remove();
  loop.advance(20s);
  loop.runUntilIdle();
  ASSERT_TRUE(removal.isDone());
  EXPECT_FALSE(removal.hasError());
  EXPECT_EQ(keyValue(), Store::kTombstone);
}

TEST_F(SessionStoreTest, TheBoundStartsOverOnceThePromptIsAnswered) {
  keychain->faultNext(SecureStoreOperation::get, {.hang = true, .prompt = 20s});
  auto read = store.read();
  loop.advance(20s);
  // The full twelve seconds run again after the prompt, so the read fails 32 seconds after it
  // began and not a millisecond earlier.
  loop.advance(12s - 1ms);
  EXPECT_FALSE(read.isDone());
  loop.advance(1ms);
  EXPECT_THROW(read.get(), TimeoutException);
  // Lets the abandoned read run to its end while the fixture still exists.
  keychain->releaseHung();
  loop.runUntilIdle();
}

TEST_F(SessionStoreTest, AbandonedMigrationNeverOverwritesALaterSignOut) {
  keychain->seed(Store::kService, Store::kLegacyKey, text);
  // The read finds no current value, then hangs reading the legacy one.
  keychain->faultNext(SecureStoreOperation::get, {});
  // The empty fault before this one is used up by the get of the current key, so the hang falls on
  // the get of the legacy key.
  keychain->faultNext(SecureStoreOperation::get, {.hang = true});
  auto abandoned = store.read();
  loop.advance(Store::kOperationLimit);
  EXPECT_THROW(abandoned.get(), TimeoutException);
  loop.resultOf(store.remove());
  // The hung read answers late with the legacy value it was asked for.
  keychain->seed(Store::kService, Store::kLegacyKey, text);
  // The late text decodes for this server, so the turn check alone keeps the migration from
  // writing it over the tombstone.
  keychain->releaseHung();
  loop.runUntilIdle();
  EXPECT_EQ(keyValue(), Store::kTombstone);
  EXPECT_EQ(loop.resultOf(store.read()), std::nullopt);
}

TEST_F(SessionStoreTest, OperationsOfEveryStoreOnTheLoopRunInTurn) {
  // A separate store object, but created on the same loop and so sharing the first one's mutex and
  // turns.
  Store second(configuration, keychain);
  // Without the shared queue, the removal would mark the sign-out at once and the write, landing
  // five seconds later, would replace the tombstone with a session.
  keychain->faultNext(SecureStoreOperation::put, {.delay = 5s});
  auto first = store.write(text);
  auto removal = second.remove();
  loop.advance(5s);
  EXPECT_TRUE(first.isDone());
  EXPECT_TRUE(removal.isDone());
  EXPECT_EQ(keyValue(), Store::kTombstone) << "the removal ran after the delayed write";
}

}  // namespace
}  // namespace orvane::account
