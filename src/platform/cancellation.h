// A cancellation signal that the owner of an operation can fire at any time.
// Copies share one state; callbacks run on the loop thread, once, in the
// order they were registered.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace orvane::platform {

class CancellationToken {
 public:
  using Callback = std::function<void()>;
  using Registration = std::uint64_t;

  CancellationToken();

  // Fires the token: runs every registered callback once; later calls do
  // nothing. An exception of a callback is reported to the loop's error hook.
  void cancel() const;
  bool isCancelled() const;

  // Runs callback when the token fires, or at once when it already has.
  // Returns a handle for remove() (0 when the callback already ran).
  Registration onCancel(Callback callback) const;
  void remove(Registration registration) const;

 private:
  struct State {
    bool cancelled = false;
    Registration next = 1;
    std::map<Registration, Callback> callbacks;
  };
  std::shared_ptr<State> state_;
};

}  // namespace orvane::platform
