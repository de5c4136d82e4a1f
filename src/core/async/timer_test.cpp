/*
 * Drives timers on FakeLoop's virtual clock: advance moves the time and fires what falls due, so
 * no test has to sleep. The last tests cover the loop itself, namely its UTC clock and posts from
 * another thread.
 */
#include "core/async/timer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/async/fake/fake_loop.h"
#include "core/clock.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(Timer, FireInDeadlineOrderDuringAdvanceEachAtItsOwnTime) {
  FakeLoop loop;
  const TimePoint start = loop.now();
  std::vector<std::string> log;
  auto at = [&](const char* name) {
    return [&, name] {
      // Logs the time seen inside the callback, which shows that advance stops at each deadline
      // instead of jumping to its end.
      log.push_back(std::string(name) + "@" +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(loop.now() - start).count()));
    };
  };
  // The handles are kept in variables because a discarded one would cancel its timer at once.
  auto c = Timer::oneShot(300ms, at("c"));
  auto a = Timer::oneShot(100ms, at("a"));
  auto b1 = Timer::oneShot(200ms, at("b1"));
  auto b2 = Timer::oneShot(200ms, at("b2"));
  auto later = Timer::oneShot(2s, at("later"));
  loop.advance(1s);
  EXPECT_EQ(log, (std::vector<std::string>{"a@100", "b1@200", "b2@200", "c@300"}));
  EXPECT_TRUE(later.isActive());
  EXPECT_EQ(loop.now() - start, 1s);
}

TEST(Timer, TimersStartedByATimerFireWithinTheSameAdvance) {
  FakeLoop loop;
  std::vector<int> log;
  // Declared outside the callback, since a handle local to it would cancel the second timer on
  // return.
  Timer second;
  auto first = Timer::oneShot(1s, [&] {
    log.push_back(1);
    second = Timer::oneShot(1s, [&] { log.push_back(2); });
  });
  // The second timer is due at 1 s + 1 s = 2 s, so a deadline exactly at the end of the advance
  // counts.
  loop.advance(2s);
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
}

TEST(Timer, PeriodicTicksCancelAndHandleDestruction) {
  FakeLoop loop;
  int ticks = 0;
  auto periodic = Timer::periodic(1s, [&] { ++ticks; });
  loop.advance(3500ms);
  // Ticks fall at 1, 2 and 3 s; the fourth would be due at 4 s.
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(periodic.tick(), 3);
  periodic.cancel();
  loop.advance(5s);
  EXPECT_EQ(ticks, 3);

  bool fired = false;
  { auto dropped = Timer::oneShot(1s, [&] { fired = true; }); }
  loop.advance(2s);
  EXPECT_FALSE(fired);
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(Timer, ACallbackMayCancelItsOwnPeriodicTimer) {
  FakeLoop loop;
  int ticks = 0;
  Timer periodic;
  periodic = Timer::periodic(1s, [&] {
    // The timer is re-armed before its callback runs, so at the second tick the one due at 3 s is
    // already registered and cancel must remove it.
    if (++ticks == 2) periodic.cancel();
  });
  loop.advance(10s);
  EXPECT_EQ(ticks, 2);
}

TEST(FakeLoop, VirtualUtcClockMovesWithAdvance) {
  FakeLoop loop;
  loop.setUtcNowMicroseconds(1'700'000'000'000'000);
  loop.advance(1500ms);
  EXPECT_EQ(utcNowMicroseconds(), 1'700'000'001'500'000);
  EXPECT_EQ(utcNowMilliseconds(), 1'700'000'001'500);
}

TEST(FakeLoop, PostFromAnotherThreadArrivesInOrder) {
  FakeLoop loop;
  std::vector<int> seen;
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) loop.post([&seen, i] { seen.push_back(i); });
  });
  // Joined before the loop runs, so all 1000 posts are queued and only this thread touches seen.
  producer.join();
  loop.runUntilIdle();
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[i], i);
}

}  // namespace
}  // namespace orvane
