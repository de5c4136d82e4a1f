// The production loop: one thread running an Asio io_context, shared with
// the sockets. Every handler that touches our futures must run through
// runTurn (or be posted with post/postLater) so microtasks drain after it.
#pragma once

#include <functional>
#include <memory>

#include "core/async/future.h"
#include "core/async/loop.h"

namespace boost::asio {
class io_context;
}

namespace orvane {

class AsioLoop final : public Loop {
 public:
  AsioLoop();
  ~AsioLoop() override;

  boost::asio::io_context& context();

  void postLater(Task task) override;
  void post(Task task) override;
  TimerId addTimer(TimePoint deadline, Task fn) override;
  void cancelTimer(TimerId id) override;
  TimePoint now() const override;
  std::int64_t utcNowMicroseconds() const override;

  // Runs handlers on the calling thread until stop().
  void run();
  // Thread-safe.
  void stop();
  // Runs handlers until done() holds (checked after each handler).
  void runUntil(const std::function<bool()>& done);
  // Runs the handlers that are ready now and those they make ready, without
  // waiting for any.
  void poll();

  // Runs the loop until the future completes and returns its value.
  template <typename T>
  T runUntilComplete(const Future<T>& future) {
    runUntil([&future] { return future.isDone(); });
    return future.get();
  }

 protected:
  void requestDrain() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
