// Where block reasons come from: the login session, sleep and shutdown, and
// display sleep. An implementation reports the state it finds at start and
// then every change, from any thread.
#pragma once

#include <functional>
#include <string>

namespace orvane::native {

class SystemStateSource {
 public:
  // reason is one of the block reasons; active sets it, false clears it.
  using Sink = std::function<void(const std::string& reason, bool active)>;

  virtual ~SystemStateSource() = default;
  // Reports the initial reasons (before returning) and then every change
  // until stop().
  virtual void start(Sink sink) = 0;
  virtual void stop() = 0;
};

}  // namespace orvane::native
