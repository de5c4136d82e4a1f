// Timers on the current loop. A Timer handle cancels its timer when it is
// destroyed, so a callback never outlives the object that owns the handle.
#pragma once

#include <functional>
#include <memory>

#include "core/async/future.h"
#include "core/async/loop.h"

namespace orvane {

class Timer {
 public:
  // An inactive timer.
  Timer() = default;
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  // Calls fn once after delay.
  static Timer oneShot(Duration delay, std::function<void()> fn);
  // Calls fn every period, the first time one period from now. Deadlines
  // follow the start time, so late callbacks do not make the timer drift.
  static Timer periodic(Duration period, std::function<void()> fn);

  void cancel();
  bool isActive() const;
  // How many times the callback has run.
  int tick() const;

 private:
  struct Core;
  static void arm(const std::shared_ptr<Core>& core);
  std::shared_ptr<Core> core_;
};

// Completes after d.
Future<void> delay(Duration d);

}  // namespace orvane
