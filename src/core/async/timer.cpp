/*
 * Builds timer handles on the loop's one-shot addTimer. A handle owns a Core, and arm registers a
 * callback that holds it weakly, so a callback that comes after the handle is gone does nothing. A
 * periodic timer re-arms before running the user's function, which keeps id current for cancel.
 * The loop must outlive active handles, because cancel reaches it through a raw pointer.
 */
#include "core/async/timer.h"

namespace orvane {

struct Timer::Core {
  Loop* loop = nullptr;
  TimerId id = 0;
  bool active = false;
  Duration period{};
  bool periodic = false;
  TimePoint deadline;
  int tick = 0;
  std::function<void()> fn;
};

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    core_ = std::move(other.core_);
  }
  return *this;
}

void Timer::arm(const std::shared_ptr<Core>& core) {
  std::weak_ptr<Core> weak = core;
  core->id = core->loop->addTimer(core->deadline, [weak] {
    auto core = weak.lock();
    if (!core || !core->active) return;
    ++core->tick;
    if (core->periodic) {
      // With a 1 s period and a deadline of 3 s, a callback at 3.2 s sets the next to 4 s. At 5.5
      // s, 4 s has passed, so the next is 6.5 s and missed ticks are skipped.
      core->deadline += core->period;
      const TimePoint now = core->loop->now();
      if (core->deadline <= now) core->deadline = now + core->period;
      arm(core);
    } else {
      // Cleared before the callback, which therefore sees an inactive timer and may cancel it
      // without effect.
      core->active = false;
    }
    // The callback may cancel or drop the handle; core stays alive meanwhile.
    auto fn = core->fn;
    fn();
  });
}

Timer Timer::oneShot(Duration delay, std::function<void()> fn) {
  Timer timer;
  timer.core_ = std::make_shared<Core>();
  timer.core_->loop = &Loop::current();
  timer.core_->active = true;
  timer.core_->deadline = timer.core_->loop->now() + std::max(delay, Duration::zero());
  timer.core_->fn = std::move(fn);
  arm(timer.core_);
  return timer;
}

Timer Timer::periodic(Duration period, std::function<void()> fn) {
  // A zero period would re-arm at the current time without end.
  if (period <= Duration::zero()) period = std::chrono::milliseconds(1);
  Timer timer;
  timer.core_ = std::make_shared<Core>();
  timer.core_->loop = &Loop::current();
  timer.core_->active = true;
  timer.core_->periodic = true;
  timer.core_->period = period;
  timer.core_->deadline = timer.core_->loop->now() + period;
  timer.core_->fn = std::move(fn);
  arm(timer.core_);
  return timer;
}

void Timer::cancel() {
  if (!core_ || !core_->active) return;
  core_->active = false;
  core_->loop->cancelTimer(core_->id);
}

bool Timer::isActive() const { return core_ && core_->active; }

int Timer::tick() const { return core_ ? core_->tick : 0; }

Future<void> delay(Duration d) {
  Completer<void> completer;
  Loop& loop = Loop::current();
  // No handle is kept, so the wait cannot be cancelled. Even a zero delay completes from a timer
  // callback, not at once.
  loop.addTimer(loop.now() + std::max(d, Duration::zero()), [completer] { completer.complete(); });
  return completer.future();
}

}  // namespace orvane
