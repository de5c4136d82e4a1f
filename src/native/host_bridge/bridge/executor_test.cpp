/*
 * Checks the two threaded executors with promises that force the interleaving under test, so
 * neither test depends on sleeps or lucky timing.
 */
#include "native/host_bridge/bridge/executor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <vector>

namespace orvane::native {
namespace {

TEST(SerialWorkerTest, RunsJobsQueuedFasterThanTheyRunInTheOrderSubmitted) {
  constexpr int kJobs = 21;
  std::promise<void> firstStarted;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::condition_variable ran;
  std::vector<int> order;
  auto record = [&](int job) {
    std::lock_guard lock(mutex);
    order.push_back(job);
    ran.notify_all();
  };
  // Declared after the state its jobs capture, so it is destroyed, and its thread joined, while
  // that state still exists.
  SerialWorker worker("test-worker");
  worker.submit([&] {
    firstStarted.set_value();
    released.wait();
    record(0);
  });
  firstStarted.get_future().wait();
  // The worker is held in the first job, so every job below waits in the
  // queue together.
  for (int job = 1; job < kJobs; ++job) worker.submit([&record, job] { record(job); });
  release.set_value();
  std::unique_lock lock(mutex);
  // The predicate reads order under the mutex that record holds, and the wait ends once all 21
  // jobs have been recorded.
  ran.wait(lock, [&] { return order.size() == kJobs; });

  std::vector<int> expected(kJobs);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

TEST(ThreadPerJobTest, AJobThatWaitsNeverHoldsBackTheNext) {
  std::promise<void> second;
  std::future<void> secondRan = second.get_future();
  std::promise<bool> firstSawSecond;
  {
    ThreadPerJob jobs("test-jobs");
    jobs.submit([&] {
      // If the second job were held back until this one ended, the wait would time out after 60
      // seconds and yield false; the limit keeps a failure from hanging the test.
      firstSawSecond.set_value(secondRan.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    });
    jobs.submit([&] { second.set_value(); });
  }
  // Destroying the executor waited for both.
  auto result = firstSawSecond.get_future();
  // A zero wait is enough after the joins, and asserting here keeps get() from blocking if no
  // value was set.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

}  // namespace
}  // namespace orvane::native
