/*
 * Runs a loop on the calling thread until a condition holds, a time has passed or work on a second
 * thread is done.
 */
#include "native/shell/testing/loop_waits.h"

#include <atomic>
#include <thread>

#include "core/async/timer.h"

namespace orvane::shell::testing {

bool runUntilBounded(AsioLoop& loop, const std::function<bool()>& done, Duration bound) {
  bool timedOut = false;
  Timer limit = Timer::oneShot(bound, [&] { timedOut = true; });
  // Does nothing but wake the loop, so that done is checked again even when no other event
  // arrives.
  Timer poll = Timer::periodic(std::chrono::milliseconds(20), [] {});
  loop.runUntil([&] { return done() || timedOut; });
  // Asked once more, so a condition met just at the limit still counts.
  return done();
}

void runFor(AsioLoop& loop, Duration period) {
  bool passed = false;
  Timer wait = Timer::oneShot(period, [&] { passed = true; });
  loop.runUntil([&] { return passed; });
}

void runBeside(AsioLoop& loop, const std::function<void()>& work) {
  std::atomic<bool> finished{false};
  std::thread thread([&] {
    work();
    finished = true;
    loop.post([] {});  // wakes the loop so that it sees the end
  });
  loop.runUntil([&] { return finished.load(); });
  thread.join();
}

}  // namespace orvane::shell::testing
