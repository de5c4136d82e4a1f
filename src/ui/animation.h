// Implicit animations: a value that moves from what it shows now to a new
// target over a fixed duration, eased, on the loop's clock (so tests on a
// FakeLoop step it in virtual time). While it moves it calls its owner back
// once a frame interval, and once more on arrival, so the owner can rebuild.
#pragma once

#include <functional>
#include <utility>

#include "core/async/loop.h"
#include "core/async/timer.h"

namespace orvane::ui {

// Slow at both ends: progress 0 to 1 over time fraction t in [0, 1].
double easeInOut(double t);

// Calls onFrame about once a frame interval until a deadline, and once at
// it. Stops (and calls nothing more) when destroyed.
class AnimationTicker {
 public:
  explicit AnimationTicker(std::function<void()> onFrame) : onFrame_(std::move(onFrame)) {}
  AnimationTicker(const AnimationTicker&) = delete;
  AnimationTicker& operator=(const AnimationTicker&) = delete;

  void runUntil(TimePoint end);

 private:
  void schedule();
  std::function<void()> onFrame_;
  TimePoint end_{};
  Timer timer_;
};

template <typename T>
class AnimatedValue {
 public:
  using Lerp = T (*)(const T& from, const T& to, double t);

  AnimatedValue(T value, Duration duration, Lerp lerp, std::function<void()> onFrame)
      : from_(value), target_(std::move(value)), duration_(duration), lerp_(lerp), ticker_(std::move(onFrame)) {}

  const T& target() const { return target_; }
  // What the value is now: the target once the animation has arrived.
  T value() const {
    const TimePoint now = Loop::current().now();
    if (duration_ <= Duration::zero() || now >= start_ + duration_) return target_;
    const double t = std::chrono::duration<double>(now - start_) / std::chrono::duration<double>(duration_);
    return lerp_(from_, target_, easeInOut(t));
  }
  // Sets out towards target from the value shown now (a no-op when that is
  // the target already).
  void animateTo(T target) {
    if (target == target_) return;
    from_ = value();
    target_ = std::move(target);
    start_ = Loop::current().now();
    ticker_.runUntil(start_ + duration_);
  }
  void setDuration(Duration duration) { duration_ = duration; }

 private:
  T from_;
  T target_;
  TimePoint start_{};
  Duration duration_;
  Lerp lerp_;
  AnimationTicker ticker_;
};

}  // namespace orvane::ui
