/*
 * Exercises the loop on the real clock and with real threads: a coroutine with two delays, posts
 * from two producers, a timeout, and a poll that leaves a distant timer pending.
 */
#include "core/async/asio_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/async/timeout.h"
#include "core/async/timer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

Task<int> countAfterDelays(std::vector<int>* order) {
  co_await delay(5ms);
  order->push_back(1);
  co_await delay(1ms);
  order->push_back(2);
  co_return 3;
}

TEST(AsioLoop, RunsCoroutinesTimersAndMicrotasks) {
  AsioLoop loop;
  std::vector<int> order;
  auto task = countAfterDelays(&order);
  EXPECT_EQ(loop.runUntilComplete(task), 3);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(AsioLoop, PostFromOtherThreadsArrivesInOrderPerThread) {
  AsioLoop loop;
  constexpr int kCount = 2000;
  std::vector<int> first;
  std::vector<int> second;
  Completer<void> finished;
  int remaining = 2 * kCount;
  auto produce = [&](std::vector<int>* out) {
    for (int i = 0; i < kCount; ++i) {
      // The vectors and remaining need no lock, because the posted tasks run only on the thread
      // inside runUntilComplete. The last of the 4000 tasks, from whichever producer, completes
      // the future.
      loop.post([&, out, i] {
        out->push_back(i);
        if (--remaining == 0) finished.complete();
      });
    }
  };
  std::thread a(produce, &first);
  std::thread b(produce, &second);
  loop.runUntilComplete(finished.future());
  a.join();
  b.join();
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(first[i], i);
    ASSERT_EQ(second[i], i);
  }
}

TEST(AsioLoop, TimeoutOnRealClock) {
  AsioLoop loop;
  // Stays alive and uncompleted, so only the 10 ms limit can end the wait.
  Completer<int> never;
  auto bounded = timeout(never.future(), 10ms);
  EXPECT_THROW(loop.runUntilComplete(bounded), TimeoutException);
}

TEST(AsioLoop, PollRunsWhatIsReadyAndWhatThatQueuesButNoTimerStillDue) {
  AsioLoop loop;
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    // Queued from inside a running handler, yet the same poll must run it, giving 1 then 2.
    loop.postLater([&] { order.push_back(2); });
  });
  loop.addTimer(Clock::now() + 1h, [&] { order.push_back(3); });
  loop.poll();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace orvane
