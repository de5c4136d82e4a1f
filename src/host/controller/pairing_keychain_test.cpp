/*
 * Exercises PairingKeychain against a fake secure store on a fake loop, so time-outs elapse by
 * advancing the loop and refusals are injected per operation. Values are seeded and inspected
 * directly in the store under the fixture's service name, without going through the keychain's own
 * reads. The journal and clearing tests run the working path first and set the fault only
 * afterwards.
 */
#include "host/controller/pairing_keychain.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "platform/account_support/fake/fake_secure_store.h"

namespace orvane::host {
namespace {

using platform::FakeSecureStore;
using platform::SecureStoreOperation;

struct Keychain : ::testing::Test {
  FakeLoop loop;
  std::shared_ptr<FakeSecureStore> store = std::make_shared<FakeSecureStore>();
  // Declared after the store because members are initialised in declaration order and this one
  // takes the store.
  PairingKeychain keychain{store, "service"};

  void failRemovals(const PlatformException& error) {
    FakeSecureStore::Fault fault;
    fault.error = std::make_exception_ptr(error);
    store->setFault(SecureStoreOperation::remove, fault);
  }
};

TEST_F(Keychain, EntitlementDeleteErrorsCountAsDone) {
  // The entitlement marker sits in a different constructor argument in each of the first three
  // cases, so a check of one field alone would miss two of them. The last case carries no marker
  // and must stay an error.
  const std::pair<PlatformException, bool> cases[] = {
      {PlatformException("keychain", "OSStatus -34018"), true},
      {PlatformException("errSecMissingEntitlement"), true},
      {PlatformException("keychain", std::nullopt, Value("A required entitlement isn't present.")), true},
      {PlatformException("secure_store_failed", "locked"), false},
  };
  // Each error is checked twice: by the classifier alone, then through remove(), which must apply
  // the same verdict.
  for (const auto& [error, ignorable] : cases) {
    EXPECT_EQ(isIgnorableMacKeychainDeleteError(error), ignorable) << error.toString();
    failRemovals(error);
    auto removed = keychain.remove(kPairingCredentialKey);
    if (ignorable) {
      EXPECT_NO_THROW(loop.resultOf(removed));
    } else {
      EXPECT_THROW(loop.resultOf(removed), PlatformException);
    }
  }
}

TEST_F(Keychain, EveryAccessIsBoundedByTwelveSeconds) {
  FakeSecureStore::Fault hang;
  hang.hang = true;
  store->setFault(SecureStoreOperation::put, hang);
  auto written = keychain.write(kPairingCredentialKey, "value");
  // Still pending after 11 seconds; the next second reaches the limit of 12.
  loop.advance(std::chrono::seconds(11));
  EXPECT_FALSE(written.isDone());
  loop.advance(std::chrono::seconds(1));
  EXPECT_THROW(loop.resultOf(written), TimeoutException);
}

TEST_F(Keychain, AnUndecodableJournalIsDeletedAndReadsAsNone) {
  EXPECT_EQ(loop.resultOf(keychain.loadJournal()), std::nullopt);
  store->seed("service", kPairingRotationJournalKey, "not a journal");
  EXPECT_EQ(loop.resultOf(keychain.loadJournal()), std::nullopt);
  EXPECT_FALSE(store->peek("service", kPairingRotationJournalKey).has_value());

  // A failing delete of the bad journal does not fail the read.
  store->seed("service", kPairingRotationJournalKey, "not a journal");
  failRemovals(PlatformException("secure_store_failed"));
  EXPECT_EQ(loop.resultOf(keychain.loadJournal()), std::nullopt);
}

TEST_F(Keychain, ClearingDeletesBothItemsAndBestEffortIgnoresFailures) {
  store->seed("service", kPairingCredentialKey, "{}");
  store->seed("service", kPairingRotationJournalKey, "{}");
  loop.resultOf(keychain.clear());
  EXPECT_FALSE(store->peek("service", kPairingCredentialKey).has_value());
  EXPECT_FALSE(store->peek("service", kPairingRotationJournalKey).has_value());

  failRemovals(PlatformException("secure_store_failed"));
  EXPECT_THROW(loop.resultOf(keychain.clear()), PlatformException);
  EXPECT_NO_THROW(loop.resultOf(keychain.deleteBestEffort()));
  // Two deletes for each of the three calls: the working clear, the failing clear and the
  // best-effort pass. A refused first delete must not skip the second.
  EXPECT_EQ(store->callCount(SecureStoreOperation::remove), 6u);
}

}  // namespace
}  // namespace orvane::host
