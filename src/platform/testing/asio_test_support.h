// Running an AsioLoop in tests until something that other threads change
// holds: a periodic wake-up makes the loop look again even when none of its
// own handlers run.
#pragma once

#include <chrono>
#include <functional>

#include "core/async/asio_loop.h"
#include "core/async/timer.h"

namespace orvane::platform::testing {

inline void runUntilTrue(AsioLoop& loop, const std::function<bool()>& condition) {
  Timer wake = Timer::periodic(std::chrono::milliseconds(2), [] {});
  loop.runUntil(condition);
}

// Runs the loop until the future completes and returns its error (null when
// it succeeded).
template <typename T>
std::exception_ptr runUntilFailed(AsioLoop& loop, const Future<T>& future) {
  loop.runUntil([&] { return future.isDone(); });
  return future.error();
}

}  // namespace orvane::platform::testing
