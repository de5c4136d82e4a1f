// A loop for tests: time is virtual and moves only when the test says so.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "core/async/future.h"
#include "core/async/loop.h"
#include "core/errors.h"

namespace orvane {

class FakeLoop final : public Loop {
 public:
  // Virtual UTC starts at 2026-01-01T00:00:00Z unless set.
  FakeLoop();
  ~FakeLoop() override;

  void postLater(Task task) override;
  void post(Task task) override;
  TimerId addTimer(TimePoint deadline, Task fn) override;
  void cancelTimer(TimerId id) override;
  TimePoint now() const override { return now_; }
  std::int64_t utcNowMicroseconds() const override;

  void setUtcNowMicroseconds(std::int64_t micros);

  // Runs macrotasks and microtasks until none is queued; time stands still.
  void runUntilIdle();
  // Moves time forward by d, firing every timer that falls due on the way in
  // deadline order, each at its own deadline and followed by runUntilIdle.
  void advance(Duration d);

  // Runs until idle and returns the future's value (or throws its error);
  // StateError when it has not completed.
  template <typename T>
  T resultOf(const Future<T>& future) {
    runUntilIdle();
    if (!future.isDone()) throw StateError("The future has not completed");
    return future.get();
  }

  std::size_t pendingTimers() const { return timers_.size(); }

 protected:
  void requestDrain() override;

 private:
  bool runOneMacrotask();

  TimePoint now_;
  std::int64_t utcAtStartMicros_;
  TimePoint start_;
  std::mutex mutex_;
  std::deque<Task> macrotasks_;
  // Keyed by (deadline, id) so equal deadlines keep creation order.
  std::map<std::pair<TimePoint, TimerId>, Task> timers_;
  std::map<TimerId, TimePoint> deadlines_;
  TimerId nextTimerId_ = 1;
  bool closing_ = false;
};

}  // namespace orvane
