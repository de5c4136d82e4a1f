// Running the shell's loop in tests while a desktop, a bus or a blocking
// client on another thread does its part.
#pragma once

#include <chrono>
#include <functional>
#include <type_traits>

#include "core/async/asio_loop.h"

namespace orvane::shell::testing {

// Runs the loop until done holds or the bound passes, so that a broken
// desktop or bus cannot hang the test; whether done held. The loop looks
// at done again every few milliseconds even when none of its own handlers
// run.
bool runUntilBounded(AsioLoop& loop, const std::function<bool()>& done,
                     Duration bound = std::chrono::seconds(10));

// Runs the loop for a while, for anything that would follow to arrive.
void runFor(AsioLoop& loop, Duration period);

// Runs the loop while blocking work runs on another thread, until it ends.
void runBeside(AsioLoop& loop, const std::function<void()>& work);

// The same for work with a result; the result.
template <typename F>
std::invoke_result_t<F&> resultBeside(AsioLoop& loop, F work) {
  std::invoke_result_t<F&> result{};
  runBeside(loop, [&] { result = work(); });
  return result;
}

}  // namespace orvane::shell::testing
