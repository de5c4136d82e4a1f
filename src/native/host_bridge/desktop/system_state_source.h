// Where block reasons come from: the login session, sleep and shutdown, and
// display sleep. An implementation reports the state it finds at start and
// then every change, from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvane::native {

// The reason reported while a source cannot read the state it watches (its
// bus failed): the session counts as unavailable until the state is known
// again. The library reads it as an unknown reason.
inline constexpr std::string_view kSystemStateUnknown = "system-state-unknown";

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
