// The single-threaded event loop every asynchronous object runs on.
//
// Ordering rules the rest of the program relies on:
// - A macrotask ("a later turn") runs only after every microtask queued
//   before it has run; microtasks run after each macrotask, timer callback
//   and posted handler, in the order they were queued.
// - Timers fire in deadline order; equal deadlines fire in creation order.
// - post() may be called from any thread; handlers posted from one thread
//   run in the order they were posted.
// Everything else (futures, streams, timers) must be touched only on the
// loop's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>

namespace orvane {

namespace detail {
class SuspendedCoroutine;
}

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using TimePoint = Clock::time_point;

using TimerId = std::uint64_t;

class Loop {
 public:
  using Task = std::function<void()>;
  using ErrorHook = std::function<void(std::exception_ptr)>;

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  virtual ~Loop();

  // The loop of the calling thread; StateError when there is none.
  static Loop& current();
  static Loop* currentOrNull();

  void scheduleMicrotask(Task task);
  // Queues a macrotask; loop thread only.
  virtual void postLater(Task task) = 0;
  // Queues a macrotask from any thread.
  virtual void post(Task task) = 0;

  // Calls fn once at the deadline (not before), unless cancelled.
  virtual TimerId addTimer(TimePoint deadline, Task fn) = 0;
  virtual void cancelTimer(TimerId id) = 0;

  // Monotonic time.
  virtual TimePoint now() const = 0;
  // Microseconds since the Unix epoch.
  virtual std::int64_t utcNowMicroseconds() const = 0;

  // Receives every failure that no one else handles: detached work, and
  // exceptions escaping a task, timer callback or microtask.
  void setErrorHook(ErrorHook hook);
  // The hook in place, so a new one can chain to it.
  const ErrorHook& errorHook() const { return errorHook_; }
  void reportError(std::exception_ptr error);

  // Receives the failures that the UI toolkit caught itself (a build,
  // initState or dispose that threw); without a hook they go to
  // reportError.
  void setFrameworkErrorHook(ErrorHook hook);
  const ErrorHook& frameworkErrorHook() const { return frameworkErrorHook_; }
  void reportFrameworkError(std::exception_ptr error);

  // Runs one macrotask body and then every microtask it queued, reporting
  // escaping exceptions. Implementations route every handler through it.
  void runTurn(const Task& task);

 protected:
  Loop();
  // Called when a microtask is queued outside a turn (for example from a raw
  // Asio completion); the loop must then drain microtasks soon.
  virtual void requestDrain() = 0;
  void drainMicrotasks();
  // Makes this the calling thread's current loop until the guard ends.
  class CurrentGuard {
   public:
    explicit CurrentGuard(Loop* loop);
    ~CurrentGuard();

   private:
    Loop* previous_;
  };
  // At teardown: destroys, never resumes, every coroutine frame still
  // suspended on a future of this loop, and drops the microtasks their ends
  // queue. Such work can no longer complete, and its frames may be kept
  // alive only by each other (a reader owns the store whose worker holds the
  // reader's completer). Only the innermost frames of a chain of awaits are
  // entered here; each caller ends with its callee's frame, after the
  // callee's locals (see FutureState::awaitFrom).
  void destroySuspendedCoroutines();

 private:
  friend class detail::SuspendedCoroutine;

  // Drops queued microtasks, running their destructors.
  void discardMicrotasks();

  std::deque<Task> microtasks_;
  bool inTurn_ = false;
  ErrorHook errorHook_;
  ErrorHook frameworkErrorHook_;
  Loop* previousCurrent_ = nullptr;
  detail::SuspendedCoroutine* firstSuspended_ = nullptr;
  detail::SuspendedCoroutine* lastSuspended_ = nullptr;
};

}  // namespace orvane
