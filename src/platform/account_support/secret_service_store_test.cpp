// Runs against a real Secret Service: gnome-keyring on a private session bus
// (see run_with_keyring.sh), with or without a login keyring, or with no bus
// at all for the unreachable case.
#include "platform/account_support/secret_service_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <vector>

#include "core/async/asio_loop.h"
#include "core/async/timeout.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

template <typename T>
T await(AsioLoop& loop, Future<T> future) {
  return loop.runUntilComplete(timeout(std::move(future), 30s, "Secret Service call"));
}

TEST(SecretServiceStoreTest, ItemsRoundTripThroughGnomeKeyring) {
  AsioLoop loop;
  SecretServiceStore store;
  const std::string service = "orvane_test";
  EXPECT_EQ(await(loop, store.get(service, "session")), std::nullopt);
  await(loop, store.remove(service, "session"));

  await(loop, store.put(service, "session", "{\"v\":1}"));
  await(loop, store.put(service, "other", "kept"));
  await(loop, store.put(service, "session", "replaced"));
  EXPECT_EQ(await(loop, store.get(service, "session")), "replaced");
  EXPECT_EQ(await(loop, store.get("another_service", "session")), std::nullopt);

  await(loop, store.remove(service, "session"));
  EXPECT_EQ(await(loop, store.get(service, "session")), std::nullopt);
  EXPECT_EQ(await(loop, store.get(service, "other")), "kept");
}

// Locks the default collection, as a screen lock or a keyring that was never
// unlocked leaves it; unlocking needs a prompt, which cannot be shown here.
void lockDefaultCollection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "");
  GList* objects = g_list_append(nullptr, collection);
  secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_EQ(error, nullptr) << error->message;
}

// The failure's code, and that its message names the Secret Service's error
// without the secret.
std::string failureCode(AsioLoop& loop, Future<void> operation) {
  try {
    await(loop, std::move(operation));
  } catch (const PlatformException& error) {
    EXPECT_FALSE(error.message().empty());
    EXPECT_EQ(error.toString().find("secret-value"), std::string::npos) << error.toString();
    return error.code();
  }
  ADD_FAILURE() << "expected a failure";
  return "";
}

TEST(SecretServiceStoreTest, ALockedKeyringIsAFailureNotAbsent) {
  AsioLoop loop;
  SecretServiceStore store;
  await(loop, store.put("orvane_test_locked", "identity", "secret"));
  lockDefaultCollection();
  // Unlocking asks the user; no prompt can be shown here, so it is dismissed
  // at once, but the store still reports it while it lasts.
  std::vector<bool> prompts;
  auto subscription = store.promptChanges().listen([&prompts](bool showing) { prompts.push_back(showing); });
  try {
    const auto value = await(loop, store.get("orvane_test_locked", "identity"));
    FAIL() << "a locked item read as " << (value ? "\"" + *value + "\"" : "absent");
  } catch (const PlatformException& error) {
    EXPECT_EQ(error.code(), kSecureStoreLocked) << error.toString();
  }
  EXPECT_EQ(prompts, (std::vector<bool>{true, false}));
  EXPECT_EQ(failureCode(loop, store.put("orvane_test_locked", "session", "secret-value")), kSecureStoreLocked);
  EXPECT_EQ(prompts, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(store.prompting());
  // Removing cannot reach an item of a locked keyring, so the item stays.
  EXPECT_EQ(failureCode(loop, store.remove("orvane_test_locked", "identity")), kSecureStoreLocked);
}

TEST(SecretServiceNoKeyringTest, AWriteWithoutAKeyringFailsAsUnavailable) {
  AsioLoop loop;
  SecretServiceStore store;
  EXPECT_EQ(failureCode(loop, store.put("orvane_test", "session", "secret-value")), kSecureStoreUnavailable);
}

TEST(SecretServiceUnreachableTest, OperationsFailAsUnavailable) {
  AsioLoop loop;
  SecretServiceStore store;
  for (auto future : {store.put("orvane_test", "k", "v"), store.remove("orvane_test", "k")}) {
    try {
      await(loop, future);
      FAIL() << "expected a failure";
    } catch (const PlatformException& error) {
      EXPECT_EQ(error.code(), kSecureStoreUnavailable) << error.toString();
    }
  }
  try {
    await(loop, store.get("orvane_test", "k"));
    FAIL() << "expected a failure";
  } catch (const PlatformException& error) {
    EXPECT_EQ(error.code(), kSecureStoreUnavailable) << error.toString();
  }
}

}  // namespace
}  // namespace orvane::platform
