#include "native/capture/x11/frame_pacer.h"

#include <gtest/gtest.h>

namespace orvane::native::capture {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

const Clock::time_point kStart = Clock::time_point{} + 1000s;

// Milliseconds since kStart.
Clock::time_point at(int ms) { return kStart + std::chrono::milliseconds(ms); }

// A frame interval of 50 ms (20 fps) and an idle period of one second.
FramePacer damagePacer() { return FramePacer(FramePacing{CapturePacing::damage, 1s}, 20, kStart); }

TEST(FramePacerTest, FollowingDamageTheFirstReadIsAtOnceAndAnUnchangedPictureWaitsAnIdlePeriod) {
  auto pacer = damagePacer();
  EXPECT_EQ(pacer.due(), kStart);
  pacer.readAt(at(0));
  EXPECT_EQ(pacer.due(), at(1000));
  pacer.readAt(at(1003));
  EXPECT_EQ(pacer.due(), at(2003));
}

TEST(FramePacerTest, ChangesSoonerThanTheFrameIntervalAreGatheredIntoOneRead) {
  auto pacer = damagePacer();
  pacer.readAt(at(0));
  pacer.changed();
  pacer.changed();
  EXPECT_EQ(pacer.due(), at(50));
  pacer.readAt(at(50));
  EXPECT_EQ(pacer.due(), at(1050));
}

TEST(FramePacerTest, AChangeAfterAQuietSpellIsReadAtOnce) {
  auto pacer = damagePacer();
  pacer.readAt(at(0));
  // Nothing changed for 400 ms: the change's read is already due.
  pacer.changed();
  EXPECT_LE(pacer.due(), at(400));
}

TEST(FramePacerTest, AnIdlePeriodShorterThanTheFrameIntervalStillKeepsTheRate) {
  FramePacer pacer(FramePacing{CapturePacing::damage, 10ms}, 20, kStart);
  pacer.readAt(at(0));
  EXPECT_EQ(pacer.due(), at(50));
}

TEST(FramePacerTest, TheTimerReadsEveryIntervalAndSkipsTicksALateReadMissed) {
  FramePacer pacer(FramePacing{CapturePacing::timer, 1s}, 20, kStart);
  EXPECT_EQ(pacer.due(), kStart);
  pacer.readAt(at(0));
  EXPECT_EQ(pacer.due(), at(50));
  // A change does not bring the tick forward.
  pacer.changed();
  EXPECT_EQ(pacer.due(), at(50));
  pacer.readAt(at(52));
  EXPECT_EQ(pacer.due(), at(100));
  // A read 130 ms late: the next tick is one interval after it.
  pacer.readAt(at(230));
  EXPECT_EQ(pacer.due(), at(280));
}

}  // namespace
}  // namespace orvane::native::capture
