/*
 * Runs tasks, timers and drains as handlers of one Asio io_context, each through runTurn so that
 * microtasks drain after it. A map owns the pending timers, and erasing an entry cancels it. Other
 * threads may call post, but the timer map, the id counter and drainPosted have no lock and belong
 * to the loop thread.
 */
#include "core/async/asio_loop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <unordered_map>

namespace orvane {

struct AsioLoop::Impl {
  // Declared first so it is destroyed last, after the timers that use it.
  boost::asio::io_context io{1};
  std::unordered_map<TimerId, std::unique_ptr<boost::asio::steady_timer>> timers;
  TimerId nextTimerId = 1;
  bool drainPosted = false;
};

AsioLoop::AsioLoop() : impl_(std::make_unique<Impl>()) {}

AsioLoop::~AsioLoop() {
  impl_->timers.clear();
  destroySuspendedCoroutines();
}

boost::asio::io_context& AsioLoop::context() { return impl_->io; }

void AsioLoop::postLater(Task task) { post(std::move(task)); }

void AsioLoop::post(Task task) {
  boost::asio::post(impl_->io, [this, task = std::move(task)] { runTurn(task); });
}

TimerId AsioLoop::addTimer(TimePoint deadline, Task fn) {
  const TimerId id = impl_->nextTimerId++;
  auto timer = std::make_unique<boost::asio::steady_timer>(impl_->io, deadline);
  timer->async_wait([this, id, fn = std::move(fn)](const boost::system::error_code& ec) {
    if (ec) return;
    auto it = impl_->timers.find(id);
    // An expired timer's handler may already be queued without an error when cancelTimer erases
    // the entry, so ec alone can't reveal the cancellation; the missing id does.
    if (it == impl_->timers.end()) return;
    // Keep the timer object alive until its own handler has returned.
    auto owned = std::move(it->second);
    impl_->timers.erase(it);
    runTurn(fn);
  });
  impl_->timers.emplace(id, std::move(timer));
  return id;
}

void AsioLoop::cancelTimer(TimerId id) { impl_->timers.erase(id); }

TimePoint AsioLoop::now() const { return Clock::now(); }

std::int64_t AsioLoop::utcNowMicroseconds() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void AsioLoop::requestDrain() {
  if (impl_->drainPosted) return;
  impl_->drainPosted = true;
  boost::asio::post(impl_->io, [this] {
    // Cleared before the turn, so a request made during it posts a new handler instead of being
    // lost.
    impl_->drainPosted = false;
    runTurn([] {});
  });
}

void AsioLoop::run() {
  CurrentGuard guard(this);
  auto work = boost::asio::make_work_guard(impl_->io);
  // Without this, a run after stop(), or after a poll that ran out of work, would return at once.
  impl_->io.restart();
  impl_->io.run();
}

void AsioLoop::stop() { impl_->io.stop(); }

void AsioLoop::runUntil(const std::function<bool()>& done) {
  CurrentGuard guard(this);
  auto work = boost::asio::make_work_guard(impl_->io);
  impl_->io.restart();
  while (!done()) {
    // The work guard makes run_one wait when nothing is queued, so 0 means the context was
    // stopped, and done() may still be false.
    if (impl_->io.run_one() == 0) break;
  }
}

void AsioLoop::poll() {
  CurrentGuard guard(this);
  impl_->io.restart();
  impl_->io.poll();
}

}  // namespace orvane
