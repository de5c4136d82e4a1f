// Futures, completers and coroutine tasks.
//
// - A coroutine returning Task<T> (the same type as Future<T>) starts at
//   once and runs until its first suspension.
// - Awaiting resumes in a microtask, even when the future had already
//   completed. A future may be awaited any number of times; each awaiter
//   gets a copy of the value or the rethrown failure.
// - A future that can no longer complete (its completer or producing
//   coroutine is gone without completing it) drops its awaiters: suspended
//   coroutines waiting on it are destroyed, never resumed, so their frames
//   do not leak. When the loop ends, every coroutine still waiting there is
//   destroyed in the same way, also one that keeps alive, itself, what
//   would have completed it; a callee before the caller awaiting it.
// - Everything here belongs to the loop thread. Hand results from other
//   threads over with Loop::post.
// - Coroutine lambdas must not capture: a temporary lambda's captures are
//   gone after its first suspension. Pass what the coroutine needs as
//   parameters.
// - Name a future before awaiting it when the call that makes it takes a
//   braced temporary (`auto f = call({...}); co_await f;`): g++ 12 frees
//   such temporaries wrongly inside a co_await expression.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/async/loop.h"
#include "core/async/suspended_coroutine.h"
#include "core/errors.h"

namespace orvane {

template <typename T>
class Future;
template <typename T>
using Task = Future<T>;

namespace detail {

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
class FutureState {
 public:
  bool done() const { return done_; }
  bool failed() const { return done_ && error_ != nullptr; }
  const std::exception_ptr& error() const { return error_; }
  const Stored<T>& value() const { return *value_; }

  void complete(Stored<T> value) {
    if (done_) throw StateError("Future already completed");
    value_.emplace(std::move(value));
    finish();
  }
  void fail(std::exception_ptr error) {
    if (done_) throw StateError("Future already completed");
    error_ = std::move(error);
    finish();
  }

  // Runs callback in a microtask once the state is done (at once if it is).
  // A state that can no longer complete drops the callback at once, so a
  // callback holding this state's future cannot keep it alive in a cycle.
  void onDone(std::function<void()> callback) {
    if (done_) {
      Loop::current().scheduleMicrotask(std::move(callback));
    } else if (!abandoned_) {
      waiters_.push_back(std::move(callback));
    }
  }

  // A frame that waits on a coroutine still running is left out of the
  // loop's teardown: that coroutine's frame owns it (destroying the frame
  // abandons this state, which destroys its waiters) and so ends it after
  // its own locals, which may refer to the waiter's.
  void awaitFrom(std::coroutine_handle<> handle) {
    Loop* loop = ofCoroutine_ && !done_ ? nullptr : Loop::currentOrNull();
    auto suspended = std::make_shared<SuspendedCoroutine>(handle, loop);
    onDone([suspended] { suspended->resume(); });
  }

  // This is a coroutine's own future, which only that coroutine completes.
  void markOfCoroutine() { ofCoroutine_ = true; }

  // Nobody can complete this state any more: release whoever waits on it.
  void abandon() {
    if (done_) return;
    abandoned_ = true;
    auto waiters = std::move(waiters_);
    waiters_.clear();
  }

 private:
  void finish() {
    done_ = true;
    auto waiters = std::move(waiters_);
    waiters_.clear();
    if (waiters.empty()) return;
    Loop& loop = Loop::current();
    for (auto& waiter : waiters) loop.scheduleMicrotask(std::move(waiter));
  }

  bool done_ = false;
  bool abandoned_ = false;
  bool ofCoroutine_ = false;
  std::optional<Stored<T>> value_;
  std::exception_ptr error_;
  std::vector<std::function<void()>> waiters_;
};

// The writing side of a state; abandons it when the last writer goes away
// without completing it.
template <typename T>
class StateWriter {
 public:
  explicit StateWriter(std::shared_ptr<FutureState<T>> state) : state_(std::move(state)) {}
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;
  ~StateWriter() { state_->abandon(); }
  FutureState<T>& state() { return *state_; }
  const std::shared_ptr<FutureState<T>>& shared() const { return state_; }

 private:
  std::shared_ptr<FutureState<T>> state_;
};

// A coroutine is the only writer of its own future: when its frame is
// destroyed before finishing (it waited on something abandoned), its own
// awaiters are released in turn.
template <typename T>
struct PromiseBase {
  std::shared_ptr<FutureState<T>> state = std::make_shared<FutureState<T>>();
  PromiseBase() { state->markOfCoroutine(); }
  ~PromiseBase() { state->abandon(); }

  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() { state->fail(std::current_exception()); }
};

}  // namespace detail

template <typename T>
class Completer;

template <typename T>
class [[nodiscard]] Future {
 public:
  using value_type = T;
  using State = detail::FutureState<T>;

  struct promise_type : detail::PromiseBase<T> {
    Future get_return_object() { return Future(this->state); }
    template <typename U>
    void return_value(U&& value) {
      this->state->complete(detail::Stored<T>(std::forward<U>(value)));
    }
  };

  // An invalid future; only assignment and valid() may be used.
  Future() = default;
  explicit Future(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  bool isDone() const { return state_->done(); }
  bool hasError() const { return state_->failed(); }
  std::exception_ptr error() const { return state_->done() ? state_->error() : nullptr; }

  // The value of a completed future; rethrows its failure. StateError when
  // it has not completed.
  T get() const {
    if (!state_->done()) throw StateError("The future has not completed");
    if (state_->error()) std::rethrow_exception(state_->error());
    if constexpr (!std::is_void_v<T>) return state_->value();
  }

  // Runs callback in a microtask after completion, success or failure.
  void onComplete(std::function<void()> callback) const { state_->onDone(std::move(callback)); }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const { state_->awaitFrom(handle); }
  T await_resume() const { return get(); }

  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

template <>
struct Future<void>::promise_type : detail::PromiseBase<void> {
  Future get_return_object() { return Future(this->state); }
  void return_void() { this->state->complete(std::monostate{}); }
};

// The writing side of a future. Copies share one future; completing twice
// is a StateError. When the last copy goes away uncompleted, the future's
// awaiters are released (see above).
template <typename T>
class Completer {
 public:
  Completer()
      : writer_(std::make_shared<detail::StateWriter<T>>(std::make_shared<detail::FutureState<T>>())) {}

  Future<T> future() const { return Future<T>(writer_->shared()); }
  bool isCompleted() const { return writer_->state().done(); }

  template <typename U = T>
    requires(!std::is_void_v<U>)
  void complete(U value) const {
    writer_->state().complete(std::move(value));
  }
  template <typename U = T>
    requires std::is_void_v<U>
  void complete() const {
    writer_->state().complete(std::monostate{});
  }
  void completeError(std::exception_ptr error) const { writer_->state().fail(std::move(error)); }
  template <typename E>
    requires std::is_base_of_v<std::exception, E>
  void completeError(E error) const {
    completeError(std::make_exception_ptr(std::move(error)));
  }
  // Completes with the value or failure of a future that has completed.
  void completeFrom(const Future<T>& done) const {
    if (done.hasError()) {
      completeError(done.error());
    } else if constexpr (std::is_void_v<T>) {
      complete();
    } else {
      complete(done.get());
    }
  }

 private:
  std::shared_ptr<detail::StateWriter<T>> writer_;
};

template <typename T>
Future<T> makeReadyFuture(T value) {
  Completer<T> completer;
  completer.complete(std::move(value));
  return completer.future();
}

inline Future<void> makeReadyFuture() {
  Completer<void> completer;
  completer.complete();
  return completer.future();
}

template <typename T>
Future<T> makeFailedFuture(std::exception_ptr error) {
  Completer<T> completer;
  completer.completeError(std::move(error));
  return completer.future();
}

}  // namespace orvane
