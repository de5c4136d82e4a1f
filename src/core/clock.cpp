/*
 * Takes the time from the current thread of work's loop if there is one, and from the system clock
 * otherwise.
 */
#include "core/clock.h"

#include <chrono>

#include "core/async/loop.h"

namespace orvane {

std::int64_t utcNowMicroseconds() {
  if (Loop* loop = Loop::currentOrNull()) return loop->utcNowMicroseconds();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace orvane
