/*
 * Runs work in turns: runTurn executes one task and then drains the microtask queue, while inTurn_
 * tells scheduleMicrotask that a drain will follow anyway. Exceptions escaping a task or microtask
 * go to the error hook, or to stderr when no hook takes them. A thread-local pointer names the
 * thread's current loop, and a linked list holds the suspended coroutine frames to destroy at
 * teardown.
 */
#include "core/async/loop.h"

#include <iostream>

#include "core/async/suspended_coroutine.h"
#include "core/errors.h"

namespace orvane {
namespace {

thread_local Loop* currentLoop = nullptr;

// Whether the hook took the error. A failing hook must not take the loop
// down: the error then goes on as if there were no hook.
bool handledBy(const Loop::ErrorHook& hook, const std::exception_ptr& error) {
  if (!hook) return false;
  try {
    hook(error);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

Loop::Loop() : previousCurrent_(currentLoop) { currentLoop = this; }

Loop::~Loop() {
  // Frames suspended after the implementation's teardown stay with their
  // owners alone.
  while (firstSuspended_ != nullptr) firstSuspended_->leaveLoop();
  if (currentLoop == this) currentLoop = previousCurrent_;
}

Loop& Loop::current() {
  if (currentLoop == nullptr) throw StateError("No event loop runs on this thread");
  return *currentLoop;
}

Loop* Loop::currentOrNull() { return currentLoop; }

Loop::CurrentGuard::CurrentGuard(Loop* loop) : previous_(currentLoop) { currentLoop = loop; }
Loop::CurrentGuard::~CurrentGuard() { currentLoop = previous_; }

void Loop::scheduleMicrotask(Task task) {
  const bool wasEmpty = microtasks_.empty();
  microtasks_.push_back(std::move(task));
  // Three microtasks queued outside a turn cause one request: the later two find the queue
  // non-empty, so a drain is already due.
  if (wasEmpty && !inTurn_) requestDrain();
}

void Loop::setErrorHook(ErrorHook hook) { errorHook_ = std::move(hook); }

void Loop::reportError(std::exception_ptr error) {
  if (handledBy(errorHook_, error)) return;
  std::cerr << "orvane: unhandled asynchronous error: " << errorTextOf(error) << '\n';
}

void Loop::setFrameworkErrorHook(ErrorHook hook) { frameworkErrorHook_ = std::move(hook); }

void Loop::reportFrameworkError(std::exception_ptr error) {
  if (!handledBy(frameworkErrorHook_, error)) reportError(error);
}

void Loop::runTurn(const Task& task) {
  const bool outer = !inTurn_;
  inTurn_ = true;
  try {
    task();
  } catch (...) {
    reportError(std::current_exception());
  }
  // A nested call runs only its body. The outermost turn drains, with inTurn_ still set so that
  // drainMicrotasks leaves the flag to this method.
  if (outer) {
    drainMicrotasks();
    inTurn_ = false;
  }
}

void Loop::drainMicrotasks() {
  const bool outer = !inTurn_;
  inTurn_ = true;
  while (!microtasks_.empty()) {
    // Taken off the queue before it runs, because the task may queue more; those join the back and
    // run in this same drain.
    Task task = std::move(microtasks_.front());
    microtasks_.pop_front();
    try {
      task();
    } catch (...) {
      reportError(std::current_exception());
    }
  }
  if (outer) inTurn_ = false;
}

void Loop::discardMicrotasks() {
  while (!microtasks_.empty()) {
    Task task = std::move(microtasks_.front());
    microtasks_.pop_front();
  }
}

// release() unlinks a frame before destroy() runs, so the list stays valid while the frame's
// locals end and unlink others. Discarding microtasks runs destructors too, hence the outer
// repeat.
void Loop::destroySuspendedCoroutines() {
  do {
    while (firstSuspended_ != nullptr) firstSuspended_->release().destroy();
    discardMicrotasks();
  } while (firstSuspended_ != nullptr);
}

}  // namespace orvane
