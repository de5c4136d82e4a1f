/*
 * Drives the monitor with a fake source and a fake loop whose time is advanced by hand, so both
 * debounce limits are hit to the millisecond. The fixture starts the monitor with wifi as its
 * baseline and collects each change as plain lists; the tests then set new kinds, advance the loop
 * and compare.
 */
#include "session/environment/network_path_monitor.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "session/testing/session_test_support.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using Kinds = std::vector<std::string>;

// A flattened change: comparing the lists also checks their sorted order, and expected values can
// be written as literals.
struct Reported {
  Kinds previous;
  Kinds current;
  bool recovered;
  friend bool operator==(const Reported&, const Reported&) = default;
};

class NetworkPathMonitorTest : public ::testing::Test {
 protected:
  // Declared first so that it is destroyed last, after the monitor and the subscription that work
  // on it.
  FakeLoop loop;
  std::shared_ptr<platform::FakeNetworkPathSource> source =
      std::make_shared<platform::FakeNetworkPathSource>(Kinds{"wifi"});
  std::shared_ptr<NetworkPathMonitor> monitor = NetworkPathMonitor::over(source);
  std::vector<Reported> reported;
  StreamSubscription subscription =
      monitor->changes().listen([this](const NetworkPathChange& change) {
        reported.push_back({change.previous.interfaces(), change.current.interfaces(),
                            change.recoveredFromOffline});
      });

  void SetUp() override { loop.resultOf(monitor->start()); }
  void TearDown() override { loop.resultOf(monitor->close()); }
};

TEST_F(NetworkPathMonitorTest, TheFirstReadingCommitsWithoutAChange) {
  ASSERT_TRUE(monitor->snapshot().has_value());
  EXPECT_EQ(monitor->snapshot()->interfaces(), Kinds{"wifi"});
  EXPECT_TRUE(monitor->snapshot()->isOnline());
  loop.advance(1s);
  EXPECT_TRUE(reported.empty());
  loop.resultOf(monitor->start());
  // The one check is the refresh made by start() in SetUp().
  EXPECT_EQ(source->checkCount(), 1) << "a second start does nothing";
}

TEST_F(NetworkPathMonitorTest, ReportsOnlyTheLastPathOfABurst) {
  source->set({"ethernet", "wifi"});
  loop.advance(60ms);
  // Arrives 60 ms into the first wait and restarts it, so the report falls due 160 ms after the
  // first set and ethernet never appears in it.
  source->set({"wifi", "vpn", "none"});
  loop.advance(99ms);
  EXPECT_TRUE(reported.empty());
  loop.advance(1ms);
  EXPECT_EQ(reported, (std::vector<Reported>{{{"wifi"}, {"vpn", "wifi"}, false}}));
  source->set({"wifi", "vpn", "wifi"});
  loop.advance(1s);
  EXPECT_EQ(reported.size(), 1u) << "the same kinds in another order are no change";
}

TEST_F(NetworkPathMonitorTest, ABriefOutageIsReportedAsARecoveryOntoTheSamePath) {
  source->set({});
  // Stays below the 750 ms offline wait, so the outage itself is not reported and shows only in
  // the recovered flag.
  loop.advance(700ms);
  source->set({"wifi"});
  loop.advance(100ms);
  EXPECT_EQ(reported, (std::vector<Reported>{{{"wifi"}, {"wifi"}, true}}));
}

TEST_F(NetworkPathMonitorTest, AHeldOutageIsReportedAndThenTheRecovery) {
  source->set({"none"});
  loop.advance(749ms);
  EXPECT_TRUE(reported.empty());
  loop.advance(1ms);
  EXPECT_EQ(reported, (std::vector<Reported>{{{"wifi"}, {"none"}, false}}));
  EXPECT_FALSE(monitor->snapshot()->isOnline());
  source->set({"wifi"});
  loop.advance(100ms);
  ASSERT_EQ(reported.size(), 2u);
  // Here the committed path is already offline, so the recovery follows from that and not from a
  // remembered outage.
  EXPECT_EQ(reported[1], (Reported{{"none"}, {"wifi"}, true}));
}

TEST_F(NetworkPathMonitorTest, AFailedCheckChangesNothing) {
  source->failChecks(std::make_exception_ptr(SocketException("netlink gone")));
  loop.resultOf(monitor->refresh());
  EXPECT_EQ(monitor->snapshot()->interfaces(), Kinds{"wifi"});
  loop.advance(1s);
  EXPECT_TRUE(reported.empty());
}

TEST_F(NetworkPathMonitorTest, NothingIsReportedAfterClose) {
  // This change is still waiting out its 100 ms when the monitor closes, so close() has to drop
  // it.
  source->set({"ethernet"});
  loop.resultOf(monitor->close());
  loop.advance(1s);
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(testing::failureOf<StateError>(monitor->start()), "The network path monitor is closed");
}

}  // namespace
}  // namespace orvane::session
