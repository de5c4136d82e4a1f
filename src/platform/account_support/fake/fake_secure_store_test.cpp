/*
 * Drives one store through an error, a delay and a hang in turn, on a loop whose time moves only
 * when the test advances it. The steps build on each other: the item stored after the failed put
 * is the one later read and removed.
 */
#include "platform/account_support/fake/fake_secure_store.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/async/fake/fake_loop.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(FakeSecureStoreTest, FaultsFailDelayAndHangOperations) {
  FakeLoop loop;
  FakeSecureStore store;
  const auto failure = std::make_exception_ptr(PlatformException(kSecureStoreFailed, "boom"));

  store.faultNext(SecureStoreOperation::put, {.error = failure});
  EXPECT_THROW(loop.resultOf(store.put("s", "k", "v")), PlatformException);
  EXPECT_EQ(store.peek("s", "k"), std::nullopt);
  // The one-time fault is used up, so the same put now succeeds.
  loop.resultOf(store.put("s", "k", "v"));

  store.faultNext(SecureStoreOperation::get, {.delay = 5s});
  auto delayed = store.get("s", "k");
  loop.advance(4s);
  EXPECT_FALSE(delayed.isDone());
  loop.advance(1s);
  EXPECT_EQ(delayed.get(), "v");

  store.setFault(SecureStoreOperation::remove, {.hang = true});
  auto hung = store.remove("s", "k");
  loop.advance(1h);
  EXPECT_FALSE(hung.isDone());
  EXPECT_EQ(store.hungCount(), 1u);
  store.releaseHung();
  loop.runUntilIdle();
  EXPECT_TRUE(hung.isDone());
  EXPECT_EQ(store.peek("s", "k"), std::nullopt);
  // Releasing the hung call does not count as another call.
  EXPECT_EQ(store.callCount(SecureStoreOperation::remove), 1u);
}

}  // namespace
}  // namespace orvane::platform
