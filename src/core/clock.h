// Wall-clock time as the running loop sees it: the fake loop's virtual UTC
// clock in tests, the system clock otherwise.
#pragma once

#include <cstdint>

namespace orvane {

// Microseconds since the Unix epoch (UTC).
std::int64_t utcNowMicroseconds();

inline std::int64_t utcNowMilliseconds() {
  const auto us = utcNowMicroseconds();
  return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

}  // namespace orvane
