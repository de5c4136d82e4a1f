// A chain of asynchronous actions: each starts after the previous one has
// finished, whatever its outcome, and its own result or failure goes to its
// caller only. An action that never finishes blocks those after it, so
// actions that wait on outside systems must bound themselves.
#pragma once

#include <functional>
#include <memory>

#include "core/async/future.h"

namespace orvane {

class AsyncMutex {
 public:
  AsyncMutex() : tail_(makeReadyFuture()) {}

  template <typename T>
  Future<T> run(std::function<Future<T>()> action) {
    Future<void> previous = tail_;
    Completer<void> done;
    tail_ = done.future();
    return runAfter<T>(std::move(previous), std::move(done), std::move(action));
  }

 private:
  // Completes the turn when the action ends, also when its frame is
  // destroyed because it waited on something that can no longer complete.
  struct Turn {
    Completer<void> done;
    ~Turn() {
      if (!done.isCompleted()) done.complete();
    }
  };

  template <typename T>
  static Task<T> runAfter(Future<void> previous, Completer<void> done, std::function<Future<T>()> action) {
    Turn turn{std::move(done)};
    co_await previous;  // never fails: a turn only ever completes
    co_return co_await action();
  }

  Future<void> tail_;
};

template <>
inline Task<void> AsyncMutex::runAfter<void>(Future<void> previous, Completer<void> done,
                                             std::function<Future<void>()> action) {
  Turn turn{std::move(done)};
  co_await previous;
  co_await action();
}

}  // namespace orvane
