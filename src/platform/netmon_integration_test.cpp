/*
 * Runs LinuxNetworkPathSource against the real system's interfaces and rtnetlink, so it checks
 * that kinds are known and sorted but not which ones appear.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/async/asio_loop.h"
#include "platform/netmon.h"

namespace orvane::platform {
namespace {

const std::vector<std::string> kKinds = {"bluetooth", "ethernet", "mobile", "none",
                                         "other",     "satellite", "vpn",   "wifi"};

TEST(LinuxNetworkPathSource, ReadsTheCurrentKindsAndWatchesWhileListened) {
  AsioLoop loop;
  // The loop has to exist first, since create() captures the current loop.
  auto source = LinuxNetworkPathSource::create();
  const auto kinds = loop.runUntilComplete(source->currentKinds());
  ASSERT_FALSE(kinds.empty());
  EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end()));
  for (const auto& kind : kinds) {
    EXPECT_NE(std::find(kKinds.begin(), kKinds.end(), kind), kKinds.end()) << kind;
  }

  EXPECT_FALSE(source->isWatching());
  std::exception_ptr error;
  {
    // The subscription ends with this block, and losing the last listener closes the socket.
    auto subscription = source->changes().listen([](const auto&) {}, [&](std::exception_ptr e) { error = e; });
    EXPECT_TRUE(source->isWatching());
  }
  EXPECT_FALSE(source->isWatching());
  EXPECT_EQ(error, nullptr);

  bool done = false;
  auto subscription = source->changes().listen([](const auto&) {}, {}, [&] { done = true; });
  source->close();
  // The done callback may arrive in a later turn, so the loop runs until it does.
  loop.runUntil([&] { return done; });
  EXPECT_FALSE(source->isWatching());
}

TEST(LinuxNetworkPathSource, NeedsAnAsioLoop) {
  EXPECT_THROW(LinuxNetworkPathSource::create(), StateError);
}

}  // namespace
}  // namespace orvane::platform
