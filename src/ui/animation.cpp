/*
 * Eases progress along a cubic curve and drives frame callbacks by a chain of one-shot timers,
 * each arming the next until the deadline.
 */
#include "ui/animation.h"

#include <algorithm>

namespace orvane::ui {
namespace {

using namespace std::chrono_literals;

// About one frame of a 60 Hz display.
constexpr Duration kFrameInterval = 16ms;

}  // namespace

double easeInOut(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) * (-2 * t + 2) * (-2 * t + 2) / 2;
}

void AnimationTicker::runUntil(TimePoint end) {
  end_ = end;
  schedule();
}

void AnimationTicker::schedule() {
  const TimePoint now = Loop::current().now();
  if (now >= end_) {
    timer_.cancel();
    return;
  }
  // The wait is cut to the time left, so with 5ms to go it is 5ms, not 16ms.
  timer_ = Timer::oneShot(std::min(kFrameInterval, end_ - now), [this] {
    onFrame_();
    schedule();
  });
}

}  // namespace orvane::ui
