#include "core/async/loop.h"

#include <iostream>

#include "core/errors.h"

namespace orvane {
namespace {
thread_local Loop* currentLoop = nullptr;
}

Loop::Loop() : previousCurrent_(currentLoop) { currentLoop = this; }

Loop::~Loop() {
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
  if (wasEmpty && !inTurn_) requestDrain();
}

void Loop::setErrorHook(ErrorHook hook) { errorHook_ = std::move(hook); }

void Loop::reportError(std::exception_ptr error) {
  if (errorHook_) {
    try {
      errorHook_(error);
      return;
    } catch (...) {
      // A failing hook must not take the loop down; fall through to stderr.
    }
  }
  std::cerr << "orvane: unhandled asynchronous error: " << errorTextOf(error) << '\n';
}

void Loop::setFrameworkErrorHook(ErrorHook hook) { frameworkErrorHook_ = std::move(hook); }

void Loop::reportFrameworkError(std::exception_ptr error) {
  if (frameworkErrorHook_) {
    try {
      frameworkErrorHook_(error);
      return;
    } catch (...) {
      // A failing hook leaves the error to the general route.
    }
  }
  reportError(error);
}

void Loop::runTurn(const Task& task) {
  const bool outer = !inTurn_;
  inTurn_ = true;
  try {
    task();
  } catch (...) {
    reportError(std::current_exception());
  }
  if (outer) {
    drainMicrotasks();
    inTurn_ = false;
  }
}

void Loop::drainMicrotasks() {
  const bool outer = !inTurn_;
  inTurn_ = true;
  while (!microtasks_.empty()) {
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

}  // namespace orvane
