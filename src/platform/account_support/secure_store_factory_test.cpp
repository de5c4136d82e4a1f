/*
 * Checks the backend choice through explicit environments, including a real write into a temporary
 * directory.
 */
#include "platform/account_support/secure_store_factory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/async/asio_loop.h"
#include "platform/account_support/file_secure_store.h"
#include "platform/account_support/testing/temp_directory_testing.h"

namespace orvane::platform {
namespace {

TEST(SecureStoreFactoryTest, FileStoreOnlyWhenAskedAndUnknownChoicesRefused) {
  // Locals die in reverse order: the store first, then the directory, and the loop last.
  AsioLoop loop;
  testing::TempDirectory temp;
  auto store = makeSecureStore({.secretStore = "file", .dataHome = temp.path()});
  ASSERT_NE(dynamic_cast<FileSecureStore*>(store.get()), nullptr);
  loop.runUntilComplete(store->put("svc", "k", "v"));
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() + "/orvane/secrets"));

  // With no data folder set either, the unknown choice is still what throws, as it is tested
  // first.
  EXPECT_THROW(makeSecureStore({.secretStore = "plain"}), ArgumentError);
  EXPECT_THROW(makeSecureStore({.secretStore = "File"}), ArgumentError);
  EXPECT_THROW(makeSecureStore({.secretStore = "file", .dataHome = std::nullopt}), ArgumentError);
}

}  // namespace
}  // namespace orvane::platform
