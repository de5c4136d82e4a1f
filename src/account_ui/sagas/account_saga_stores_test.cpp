#include "account_ui/sagas/account_saga_stores.h"

#include <gtest/gtest.h>

#include "account_ui/sagas/saga_codec.h"
#include "core/async/fake/fake_loop.h"
#include "platform/account_support/fake/fake_preferences.h"

namespace orvane::account_ui {
namespace {

namespace codec = saga_codec;
using SignOut = AccountSignOutSagaPhase;
using Deletion = AccountDeletionSagaPhase;

class SagaStoreTest : public ::testing::Test {
 protected:
  void set(const std::string& key, const std::string& value) { loop.resultOf(preferences->setString(key, value)); }
  std::optional<std::string> get(const std::string& key) const { return preferences->getString(key); }
  std::string signOutKey(const std::string& subject) const {
    return codec::recordKey(codec::kSignOutRecordPrefix, subject);
  }
  std::string deletionKey(const std::string& subject) const {
    return codec::recordKey(codec::kDeletionRecordPrefix, subject);
  }
  void putSignOut(const std::string& subject, SignOut recordPhase, std::optional<SignOut> pointerPhase) {
    set(signOutKey(subject), codec::encodeSignOutRecord({subject, "account-1", recordPhase, 5}));
    if (pointerPhase) set(codec::kSignOutPointerKey, codec::encodeSignOutPointer(subject, *pointerPhase));
  }
  void putDeletion(const std::string& subject, Deletion recordPhase, std::optional<Deletion> pointerPhase) {
    set(deletionKey(subject), codec::encodeDeletionRecord({subject, "account-1", recordPhase, 5}));
    if (pointerPhase) set(codec::kDeletionPointerKey, codec::encodeDeletionPointer(subject, *pointerPhase));
  }
  // The failure's text, "ok" on success.
  template <typename T>
  std::string outcome(Future<T> future) {
    loop.runUntilIdle();
    try {
      future.get();
      return "ok";
    } catch (const Exception& error) {
      return error.toString();
    }
  }

  FakeLoop loop;
  std::shared_ptr<platform::FakePreferences> preferences = std::make_shared<platform::FakePreferences>();
  PreferencesAccountSignOutSagaStore signOut{preferences};
  PreferencesAccountDeletionSagaStore deletion{preferences};
};

const std::string kCorruptA = "AccountSignOutSagaCorruptedException(user-a): Stored sign-out recovery state is invalid.";
const std::string kCorruptNull =
    "AccountSignOutSagaCorruptedException(null): Stored sign-out recovery state is invalid.";
const std::string kDeletionCorrupt =
    "AccountDeletionSagaCorruptedException: Stored account-deletion recovery state is invalid.";

TEST_F(SagaStoreTest, RecordKeysUsePaddedBase64UrlOfTheSubjectsBytes) {
  loop.resultOf(signOut.save({"J\xC3\xBCrgen", "account-1", SignOut::serverRevocationPending, 7}));
  EXPECT_TRUE(get("pellidor.account_sign_out_saga.v2.SsO8cmdlbg=="));
  EXPECT_EQ(get(codec::kSignOutPointerKey),
            R"({"version":2,"authSubject":"Jürgen","phase":"serverRevocationPending"})");
  loop.resultOf(deletion.save({"ab?", std::nullopt, Deletion::serverDeletionPending, 7}));
  EXPECT_EQ(get("pellidor.account_deletion_saga.v3.YWI_"),
            R"({"version":3,"authSubject":"ab?","accountId":null,"phase":"serverDeletionPending","startedAtMs":7})");
  EXPECT_EQ(loop.resultOf(deletion.load("ab?"))->accountId, std::nullopt);
}

TEST_F(SagaStoreTest, LoadPendingRepairsAPointerOnePhaseBehindAndRefusesOtherGaps) {
  struct Case {
    const char* name;
    SignOut pointer;
    std::optional<SignOut> record;
    bool otherRecord;
    std::string expected;  // "phase/hasRecord" or the failure
  };
  const std::vector<Case> cases = {
      {"same phase", SignOut::localCleanupPending, SignOut::localCleanupPending, false, "localCleanupPending/1"},
      {"record one ahead", SignOut::serverRevocationPending, SignOut::localCleanupPending, false,
       "localCleanupPending/1"},
      {"record two ahead", SignOut::serverRevocationPending, SignOut::installationRotationPending, false, kCorruptA},
      {"record one behind", SignOut::installationRotationPending, SignOut::localCleanupPending, false, kCorruptA},
      {"no record", SignOut::identitySignOutPending, std::nullopt, false, "identitySignOutPending/0"},
      {"no record but another subject's", SignOut::identitySignOutPending, std::nullopt, true, kCorruptA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preferences = std::make_shared<platform::FakePreferences>();
    PreferencesAccountSignOutSagaStore store(preferences);
    set(codec::kSignOutPointerKey, codec::encodeSignOutPointer("user-a", c.pointer));
    if (c.record) set(signOutKey("user-a"), codec::encodeSignOutRecord({"user-a", "account-1", *c.record, 5}));
    if (c.otherRecord) putSignOut("user-b", SignOut::localCleanupPending, std::nullopt);
    auto pending = store.loadPending();
    const std::string result = outcome(pending);
    if (result != "ok") {
      EXPECT_EQ(result, c.expected);
      continue;
    }
    const auto view = pending.get();
    EXPECT_EQ(std::string(nameOf(view->phase)) + "/" + (view->hasRecord ? "1" : "0"), c.expected);
    EXPECT_EQ(get(codec::kSignOutPointerKey), codec::encodeSignOutPointer("user-a", view->phase));
  }
}

TEST_F(SagaStoreTest, MissingPointerIsBackFilledFromASingleMatchingRecord) {
  EXPECT_EQ(loop.resultOf(deletion.loadPending()), std::nullopt);
  loop.resultOf(deletion.clear("user-a"));  // nothing pending: nothing removed, no failure

  putDeletion("user-a", Deletion::localCleanupPending, std::nullopt);
  EXPECT_EQ(loop.resultOf(deletion.loadPending()),
            (AccountDeletionPending{"user-a", Deletion::localCleanupPending, true}));
  EXPECT_EQ(get(codec::kDeletionPointerKey), R"({"authSubject":"user-a","phase":"localCleanupPending"})");

  loop.resultOf(preferences->remove(codec::kDeletionPointerKey));
  putDeletion("user-b", Deletion::localCleanupPending, std::nullopt);
  EXPECT_EQ(outcome(deletion.loadPending()), kDeletionCorrupt) << "two records";

  preferences = std::make_shared<platform::FakePreferences>();
  PreferencesAccountSignOutSagaStore moved(preferences);
  set(signOutKey("user-b"), codec::encodeSignOutRecord({"user-a", "account-1", SignOut::localCleanupPending, 5}));
  EXPECT_EQ(outcome(moved.loadPending()), kCorruptNull) << "record under another subject's key";
}

TEST_F(SagaStoreTest, MalformedRecordsAreCorrupt) {
  const std::string valid = R"("authSubject":"user-a","accountId":"account-1","phase":"localCleanupPending")";
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"sixth key", R"({"version":2,)" + valid + R"(,"startedAtMs":5,"extra":1})"},
      {"missing key", R"({"version":2,)" + valid + "}"},
      {"version 1", R"({"version":1,)" + valid + R"(,"startedAtMs":5})"},
      {"empty account id",
       R"({"version":2,"authSubject":"user-a","accountId":"","phase":"localCleanupPending","startedAtMs":5})"},
      {"negative start", R"({"version":2,)" + valid + R"(,"startedAtMs":-1})"},
      {"unknown phase",
       R"({"version":2,"authSubject":"user-a","accountId":"account-1","phase":"done","startedAtMs":5})"},
      {"not an object", "[]"},
      {"not JSON", "{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(signOutKey("user-a"), c.text);
    EXPECT_EQ(outcome(signOut.load("user-a")), kCorruptA);
  }
}

TEST_F(SagaStoreTest, LegacyKeysFailEveryOperationOfTheirStore) {
  const std::vector<std::pair<std::string, bool>> legacy = {
      {"pellidor.account_sign_out_saga.pending.v1", true},
      {"pellidor.account_sign_out_saga.v1.dXNlcg==", true},
      {"pellidor.account_deletion_saga.pending.v1", false},
      {"pellidor.account_deletion_saga.pending.v2", false},
      {"pellidor.account_deletion_saga.v2.dXNlcg==", false},
  };
  for (const auto& [key, isSignOut] : legacy) {
    SCOPED_TRACE(key);
    preferences = std::make_shared<platform::FakePreferences>();
    PreferencesAccountSignOutSagaStore signOutStore(preferences);
    PreferencesAccountDeletionSagaStore deletionStore(preferences);
    set(key, "{}");
    if (isSignOut) {
      EXPECT_EQ(outcome(signOutStore.load("other")), kCorruptNull);
      EXPECT_EQ(outcome(signOutStore.loadPending()), kCorruptNull);
      EXPECT_EQ(outcome(signOutStore.save({"other", "a", SignOut::localCleanupPending, 1})), kCorruptNull);
      EXPECT_EQ(outcome(signOutStore.clear("other")), kCorruptNull);
      EXPECT_EQ(outcome(deletionStore.loadPending()), "ok") << "the other store is unaffected";
    } else {
      EXPECT_EQ(outcome(deletionStore.load("other")), kDeletionCorrupt);
      EXPECT_EQ(outcome(deletionStore.loadPending()), kDeletionCorrupt);
      EXPECT_EQ(outcome(deletionStore.save({"other", {}, Deletion::serverDeletionPending, 1})), kDeletionCorrupt);
      EXPECT_EQ(outcome(deletionStore.clear("other")), kDeletionCorrupt);
    }
    EXPECT_EQ(preferences->keys().size(), 1u) << "nothing written";
  }
}

TEST_F(SagaStoreTest, SignOutClearOnlyAtTheLastPhase) {
  set(codec::kSignOutPointerKey, codec::encodeSignOutPointer("user-a", SignOut::localCleanupPending));
  EXPECT_EQ(outcome(signOut.clear("user-a")), kCorruptA);
  EXPECT_TRUE(get(codec::kSignOutPointerKey));

  putSignOut("user-a", SignOut::identitySignOutPending, SignOut::installationRotationPending);
  loop.resultOf(signOut.clear("user-a"));
  EXPECT_TRUE(preferences->keys().empty()) << "pointer one behind is repaired, then both are removed";

  set(codec::kSignOutPointerKey, codec::encodeSignOutPointer("user-a", SignOut::identitySignOutPending));
  putSignOut("user-b", SignOut::serverRevocationPending, std::nullopt);
  loop.resultOf(signOut.clear("user-b"));
  EXPECT_FALSE(get(signOutKey("user-b"))) << "a record the pointer does not name is removed unread";
  EXPECT_TRUE(get(codec::kSignOutPointerKey));
}

TEST_F(SagaStoreTest, DeletionSaveRefusesChangesASagaCannotMake) {
  const AccountDeletionSaga saga{"user-a", "account-1", Deletion::serverDeletionPending, 5};
  loop.resultOf(deletion.save(saga));
  loop.resultOf(deletion.save(saga.advance(Deletion::identityDeletionStatusPending)));
  struct Case {
    const char* name;
    AccountDeletionSaga next;
  };
  const AccountDeletionSaga at = saga.advance(Deletion::identityDeletionStatusPending);
  const std::vector<Case> cases = {
      {"two phases ahead", at.advance(Deletion::installationRotationPending)},
      {"one phase back", at.advance(Deletion::serverDeletionPending)},
      {"account id changed", at.advance(Deletion::localCleanupPending, "account-2")},
      {"start time changed", AccountDeletionSaga{"user-a", "account-1", Deletion::localCleanupPending, 6}},
      {"another subject while one is pending", AccountDeletionSaga{"user-b", {}, Deletion::serverDeletionPending, 5}},
  };
  const std::string before = *get(deletionKey("user-a"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(deletion.save(c.next)), kDeletionCorrupt);
    EXPECT_EQ(get(deletionKey("user-a")), before);
  }
  EXPECT_EQ(outcome(deletion.clear("user-a")), kDeletionCorrupt) << "clear only at identitySignOutConfirmed";

  loop.resultOf(preferences->remove(deletionKey("user-a")));
  EXPECT_EQ(outcome(deletion.save(saga)), kDeletionCorrupt) << "pointer without its record";

  // The sign-out store takes any phase at any time.
  loop.resultOf(signOut.save({"user-c", "account-1", SignOut::identitySignOutPending, 1}));
  loop.resultOf(signOut.save({"user-c", "account-9", SignOut::serverRevocationPending, 2}));
  EXPECT_EQ(loop.resultOf(signOut.load("user-c"))->accountId, "account-9");
}

TEST_F(SagaStoreTest, FailedPointerWriteLeavesARecordOneAheadThatTheNextReadRepairs) {
  const AccountSignOutSaga saga{"user-a", "account-1", SignOut::serverRevocationPending, 5};
  loop.resultOf(signOut.save(saga));
  preferences->failWrite(preferences->writeCount() + 2);
  EXPECT_NE(outcome(signOut.save(saga.advance(SignOut::localCleanupPending))), "ok");
  EXPECT_EQ(loop.resultOf(signOut.loadPending()),
            (AccountSignOutPending{"user-a", SignOut::localCleanupPending, true}));
}

}  // namespace
}  // namespace orvane::account_ui
