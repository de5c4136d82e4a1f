/*
 * Checks creation, migration, time-outs and rotation of the stored identity against a fake
 * keychain and fake preferences. Tests seed raw items, start a call, let the fake loop and its
 * clock drive it, then compare both the returned pair and what is left in storage. Time-outs come
 * from operations told to hang, which then have to be released. The number of keychain puts serves
 * as proof that a path wrote nothing.
 */
#include "account_ui/identity/installed_device_identity_store.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/async/fake/fake_loop.h"
#include "core/json.h"
#include "platform/account_support/fake/fake_preferences.h"
#include "platform/account_support/fake/fake_secure_store.h"

namespace orvane::account_ui {
namespace {

using namespace std::chrono_literals;
using platform::SecureStoreOperation;
using Store = KeychainInstalledDeviceIdentityStore;

// Two different key texts that both decode, so a test can tell from privateKey() which seeded item
// a loaded identity came from.
const std::string kKeyA = "ed25519-v1:" + std::string(43, 'A');
const std::string kKeyB = "ed25519-v1:" + std::string(42, 'B') + "A";

class IdentityStoreTest : public ::testing::Test {
 protected:
  // Lets hung operations finish and drains the loop, so no coroutine is left suspended when the
  // fakes are destroyed.
  ~IdentityStoreTest() override {
    keychain->releaseHung();
    loop.runUntilIdle();
  }
  std::optional<std::string> item(const char* key) const { return keychain->peek(Store::kService, key); }
  void seed(const char* key, std::string value) { keychain->seed(Store::kService, key, std::move(value)); }
  // Builds the JSON from plain strings, because Store::encode needs a real identity and could not
  // produce a key that fails to decode.
  static std::string object(int version, const std::string& id, const std::string& key) {
    return toJson(Value(ValueMap{{"version", version}, {"deviceId", Value(id)}, {"privateKey", Value(key)}}));
  }
  // Only the current item is left, and it holds the identity.
  void expectOnlyCurrent(const InstalledDeviceIdentity& identity) {
    EXPECT_EQ(item(Store::kCurrentKey), Store::encode(identity, 3));
    EXPECT_EQ(item(Store::kVersion2Key), std::nullopt);
    EXPECT_EQ(item(Store::kLegacyIdKey), std::nullopt);
    EXPECT_EQ(item(Store::kLegacyKeyKey), std::nullopt);
    EXPECT_EQ(preferences->getString(Store::kLegacyIdKey), std::nullopt);
  }
  // Returns the error's type name, or "none" on success. Running to idle is no substitute for
  // moving the clock, so the time-out tests advance it before calling this.
  std::string failureOf(Future<InstalledDeviceIdentity> future) {
    loop.runUntilIdle();
    try {
      future.get();
    } catch (const Exception& error) {
      return error.errorType();
    }
    return "none";
  }

  FakeLoop loop;
  std::shared_ptr<platform::FakeSecureStore> keychain = std::make_shared<platform::FakeSecureStore>();
  std::shared_ptr<platform::FakePreferences> preferences = std::make_shared<platform::FakePreferences>();
  // Declared last because its initialiser uses the two fakes above.
  std::shared_ptr<Store> store = Store::create(keychain, preferences);
};

TEST_F(IdentityStoreTest, FirstUseCreatesOneIdentityAndKeepsOnlyTheCurrentItem) {
  const auto created = loop.resultOf(store->loadOrCreate());
  EXPECT_TRUE(std::regex_match(created.deviceId, std::regex("[0-9a-f]{40}")));
  expectOnlyCurrent(created);
  EXPECT_EQ(keychain->callCount(SecureStoreOperation::put), 3u) << "legacy id, legacy key, then the current item";

  const std::size_t puts = keychain->callCount(SecureStoreOperation::put);
  // This load stops at the version 3 item, so the put count must not move.
  const auto again = loop.resultOf(store->loadOrCreate());
  EXPECT_EQ(again.deviceId, created.deviceId);
  EXPECT_EQ(again.identity.publicKey(), created.identity.publicKey());
  EXPECT_EQ(keychain->callCount(SecureStoreOperation::put), puts) << "a stored identity is read without writing";
}

TEST_F(IdentityStoreTest, OverlappingFirstCallsShareOneIdentity) {
  // Both calls start before the loop is run to a result. Without the mutex, each could find the
  // keychain empty and create a pair of its own.
  auto first = store->loadOrCreate();
  auto second = store->loadOrCreate();
  const auto a = loop.resultOf(first);
  const auto b = loop.resultOf(second);
  EXPECT_EQ(a.deviceId, b.deviceId);
  EXPECT_EQ(a.identity.privateKey(), b.identity.privateKey());
  expectOnlyCurrent(a);
}

TEST_F(IdentityStoreTest, MigratesFromTheFirstUsableForm) {
  struct Case {
    std::string name;
    // An empty optional leaves that item out of storage, so the load has to look further down the
    // chain.
    std::optional<std::string> current, version2, legacyId, legacyKey, preferredId;
    std::string expectedId;
    std::optional<std::string> expectedKey;  // none: a new key
  };
  // The rows follow the search order, each failing the forms before the expected one. The length
  // limit is tested from both sides: "1234567" with seven characters is passed over, "12345678"
  // with eight is accepted.
  const std::vector<Case> cases = {
      {"valid current item", object(3, "device-current", kKeyA), object(2, "device-v2xx", kKeyB), {}, {}, {},
       "device-current", kKeyA},
      {"current item of version 2 falls to the v2 item", object(2, "device-current", kKeyA),
       object(2, "device-v2xx", kKeyB), {}, {}, {}, "device-v2xx", kKeyB},
      {"current item with a 7-character id", object(3, "1234567", kKeyA), object(2, "device-v2xx", kKeyB), {}, {},
       {}, "device-v2xx", kKeyB},
      {"malformed current and v2 items", "not json", "[1,2]", "legacy-id", kKeyB, {}, "legacy-id", kKeyB},
      {"v2 item without a private key", {}, R"({"version":2,"deviceId":"device-v2xx"})", "legacy-id", kKeyA, {},
       "legacy-id", kKeyA},
      {"v2 item whose key does not decode", {}, object(2, "device-v2xx", "ed25519-v1:short"), "legacy-id", kKeyA, {},
       "legacy-id", kKeyA},
      {"legacy id in the preferences only", {}, {}, {}, kKeyA, "12345678", "12345678", kKeyA},
      {"short legacy keychain id falls to the preferences", {}, {}, "1234567", kKeyA, "pref-id-1", "pref-id-1", kKeyA},
      {"legacy keychain id that is not UTF-8 falls to the preferences", {}, {}, "legacy-\xff\xfe-id", kKeyA,
       "pref-id-1", "pref-id-1", kKeyA},
      {"legacy key with an upper-case prefix is replaced", {}, {}, "legacy-id", "ED25519-V1:" + std::string(43, 'A'),
       {}, "legacy-id", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets empty storage. The store must be rebuilt too, since the previous one still
    // holds the previous fakes.
    keychain = std::make_shared<platform::FakeSecureStore>();
    preferences = std::make_shared<platform::FakePreferences>();
    store = Store::create(keychain, preferences);
    if (c.current) seed(Store::kCurrentKey, *c.current);
    if (c.version2) seed(Store::kVersion2Key, *c.version2);
    if (c.legacyId) seed(Store::kLegacyIdKey, *c.legacyId);
    if (c.legacyKey) seed(Store::kLegacyKeyKey, *c.legacyKey);
    if (c.preferredId) loop.resultOf(preferences->setString(Store::kLegacyIdKey, *c.preferredId));

    const auto loaded = loop.resultOf(store->loadOrCreate());
    EXPECT_EQ(loaded.deviceId, c.expectedId);
    if (c.expectedKey) {
      EXPECT_EQ(loaded.identity.privateKey(), *c.expectedKey);
    } else {
      // Reads legacyKey without a check, so a row that expects a new key has to seed an old one.
      EXPECT_NE(loaded.identity.privateKey(), *c.legacyKey);
    }
    // Matches the row by its name, so renaming the first row would send it to the wrong branch. A
    // valid current item ends the load before persist, which is why the version 2 item survives
    // here.
    if (c.name == "valid current item") {
      EXPECT_EQ(item(Store::kVersion2Key), c.version2) << "nothing is written or deleted";
    } else {
      expectOnlyCurrent(loaded);
    }
  }
}

TEST_F(IdentityStoreTest, TimeOutsFailTheCallAndNeverReplaceAnUnreadableIdentity) {
  // The current item's read never answers: the call fails after 8 s and
  // nothing is written.
  seed(Store::kCurrentKey, object(3, "device-current", kKeyA));
  keychain->faultNext(SecureStoreOperation::get, {.hang = true});
  auto hung = store->loadOrCreate();
  // Equals kOperationLimit, so the hanging read has just reached its limit.
  loop.advance(8s);
  EXPECT_EQ(failureOf(hung), "TimeoutException");
  // Zero puts shows that the load stopped at the failed read and did not go on to create a legacy
  // id or key.
  EXPECT_EQ(keychain->callCount(SecureStoreOperation::put), 0u);
  keychain->releaseHung();
  // The second load succeeds, which shows that the failed call released the mutex and left the
  // seeded item intact.
  EXPECT_EQ(loop.resultOf(store->loadOrCreate()).deviceId, "device-current");
}

TEST_F(IdentityStoreTest, LegacyIdReadTimeOutFallsBackToThePreferencesOnly) {
  // The third read is the legacy id's.
  keychain->faultNext(SecureStoreOperation::get, {});
  keychain->faultNext(SecureStoreOperation::get, {});
  keychain->faultNext(SecureStoreOperation::get, {.hang = true});
  auto withoutPreference = store->loadOrCreate();
  // The first two reads must finish before the clock moves; otherwise the third read's eight
  // seconds would not have started yet.
  loop.runUntilIdle();
  loop.advance(8s);
  EXPECT_EQ(failureOf(withoutPreference), "TimeoutException");
  EXPECT_EQ(item(Store::kCurrentKey), std::nullopt);
  // Clears the pending read so that it cannot interfere with the second half of the test.
  keychain->releaseHung();
  loop.runUntilIdle();

  // The same three reads again, but now a usable id waits in the preferences, so the load carries
  // on past the time-out and creates only a key.
  loop.resultOf(preferences->setString(Store::kLegacyIdKey, "pref-id-1"));
  keychain->faultNext(SecureStoreOperation::get, {});
  keychain->faultNext(SecureStoreOperation::get, {});
  keychain->faultNext(SecureStoreOperation::get, {.hang = true});
  auto withPreference = store->loadOrCreate();
  loop.runUntilIdle();
  loop.advance(8s);
  const auto loaded = loop.resultOf(withPreference);
  EXPECT_EQ(loaded.deviceId, "pref-id-1");
  expectOnlyCurrent(loaded);
}

TEST_F(IdentityStoreTest, NewLegacyIdGoesToThePreferencesWhenTheKeychainRefusesIt) {
  // Hits just the first put, the one for the legacy id; the writes of the legacy key and the
  // current item go through.
  keychain->faultNext(SecureStoreOperation::put,
                      {.error = std::make_exception_ptr(PlatformException("secure_store_failed", "refused"))});
  // The best-effort clean-up then fails too, so the preferences copy stays.
  keychain->setFault(SecureStoreOperation::remove,
                     {.error = std::make_exception_ptr(PlatformException("secure_store_failed", "refused"))});
  const auto created = loop.resultOf(store->loadOrCreate());
  EXPECT_EQ(preferences->getString(Store::kLegacyIdKey), created.deviceId);
  // The current item is in place although the clean-up failed, since persist swallows removal
  // errors but not a failed write.
  EXPECT_EQ(item(Store::kCurrentKey), Store::encode(created, 3));
}

TEST_F(IdentityStoreTest, RotationReplacesThePairForEveryLaterLoad) {
  seed(Store::kCurrentKey, object(3, "device-current", kKeyA));
  const auto before = loop.resultOf(store->loadOrCreate());
  const auto rotated = loop.resultOf(store->rotate());
  EXPECT_NE(rotated.deviceId, before.deviceId);
  EXPECT_NE(rotated.identity.publicKey(), before.identity.publicKey());
  // Counted after the rotation, so the comparison at the end covers only the later load, which
  // must read the new pair without writing.
  const std::size_t puts = keychain->callCount(SecureStoreOperation::put);
  const auto after = loop.resultOf(store->loadOrCreate());
  EXPECT_EQ(after.deviceId, rotated.deviceId);
  EXPECT_EQ(after.identity.privateKey(), rotated.identity.privateKey());
  EXPECT_EQ(keychain->callCount(SecureStoreOperation::put), puts);
}

}  // namespace
}  // namespace orvane::account_ui
