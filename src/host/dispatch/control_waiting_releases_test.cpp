#include "host/dispatch/control_waiting_releases.h"

#include <gtest/gtest.h>

namespace orvane::host {
namespace {

using protocol::ControlMessage;
using protocol::ControlType;

constexpr std::uint32_t kLeftButton = 65536;

ControlMessage pointerUp(std::int64_t sequence, double x) {
  return ControlMessage(sequence, 1, ControlType::pointerUp, ValueMap{{"x", Value(x)}, {"y", Value(0.5)}});
}

// The bound holds what still waits: once the earlier releases were taken,
// as many may wait again, each with its own point.
TEST(WaitingReleases, TheBoundCountsOnlyWhatStillWaits) {
  constexpr std::int64_t kReleases = static_cast<std::int64_t>(kMaximumEarlierReleases) + 1;
  auto pointAt = [](std::int64_t i) { return static_cast<double>(i) / kReleases; };
  WaitingReleases waiting;
  for (int round = 0; round < 3; ++round) {
    for (std::int64_t i = 0; i < kReleases; ++i) waiting.add(kLeftButton, pointerUp(i, pointAt(i)));
    for (std::int64_t i = 0; i < kReleases; ++i) {
      const auto release = waiting.take(kLeftButton, 100 + i);
      ASSERT_TRUE(release) << "round " << round << ", release " << i;
      EXPECT_EQ(release->sequence(), 100 + i);
      EXPECT_EQ(release->payload().get("x"), Value(pointAt(i)));
    }
  }
}

}  // namespace
}  // namespace orvane::host
