#include "core/async/fake/fake_loop.h"

namespace orvane {
namespace {
constexpr std::int64_t kDefaultUtcStartMicros = 1767225600LL * 1000000LL;  // 2026-01-01
}

FakeLoop::FakeLoop()
    : now_(TimePoint{} + std::chrono::hours(1)), utcAtStartMicros_(kDefaultUtcStartMicros), start_(now_) {}

FakeLoop::~FakeLoop() {
  // From here on nothing more is queued. Dropping what is queued, and then
  // the coroutines still waiting, may queue microtasks; those are dropped
  // with them.
  closing_ = true;
  std::deque<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(macrotasks_);
  }
  auto timers = std::move(timers_);
  timers_.clear();
  deadlines_.clear();
  tasks.clear();
  timers.clear();
  destroySuspendedCoroutines();
}

void FakeLoop::postLater(Task task) { post(std::move(task)); }

void FakeLoop::post(Task task) {
  std::lock_guard lock(mutex_);
  if (closing_) return;
  macrotasks_.push_back(std::move(task));
}

TimerId FakeLoop::addTimer(TimePoint deadline, Task fn) {
  if (closing_) return 0;
  const TimerId id = nextTimerId_++;
  timers_.emplace(std::make_pair(deadline, id), std::move(fn));
  deadlines_.emplace(id, deadline);
  return id;
}

void FakeLoop::cancelTimer(TimerId id) {
  auto it = deadlines_.find(id);
  if (it == deadlines_.end()) return;
  auto node = timers_.extract(std::make_pair(it->second, id));
  deadlines_.erase(it);
  // node (and the callback's captures) is destroyed here, after the maps are
  // consistent, so a destructor that touches timers sees a sound state.
}

std::int64_t FakeLoop::utcNowMicroseconds() const {
  return utcAtStartMicros_ +
         std::chrono::duration_cast<std::chrono::microseconds>(now_ - start_).count();
}

void FakeLoop::setUtcNowMicroseconds(std::int64_t micros) {
  utcAtStartMicros_ = micros;
  start_ = now_;
}

void FakeLoop::requestDrain() {
  // Microtasks queued outside a turn run with the next runUntilIdle.
}

bool FakeLoop::runOneMacrotask() {
  Task task;
  {
    std::lock_guard lock(mutex_);
    if (macrotasks_.empty()) return false;
    task = std::move(macrotasks_.front());
    macrotasks_.pop_front();
  }
  runTurn(task);
  return true;
}

void FakeLoop::runUntilIdle() {
  drainMicrotasks();
  while (runOneMacrotask()) {
  }
}

void FakeLoop::advance(Duration d) {
  const TimePoint target = now_ + d;
  runUntilIdle();
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto node = timers_.extract(timers_.begin());
    deadlines_.erase(node.key().second);
    if (node.key().first > now_) now_ = node.key().first;
    runTurn(node.mapped());
    runUntilIdle();
  }
  if (target > now_) now_ = target;
}

}  // namespace orvane
