/*
 * Lets the Asio loop drive sd-bus in a cycle: schedule() asks the connection what it waits for and
 * arms one-shot waits, a wait that fires runs process(), and process() handles what is pending and
 * schedules again. wake() enters the same cycle from outside. Handlers check a weak reference to
 * alive_ before touching the object, since they may still run after it is destroyed.
 */
#include "native/shell/asio_bus/asio_bus.h"

#include <poll.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <ctime>

namespace orvane::shell {

struct AsioBus::Watch {
  boost::asio::posix::stream_descriptor descriptor;
  boost::asio::steady_timer timer;
  bool readArmed = false;
  bool writeArmed = false;
  Watch(boost::asio::io_context& context, int fd) : descriptor(context, fd), timer(context) {}
};

std::unique_ptr<AsioBus> AsioBus::open(AsioLoop& loop, const std::optional<std::string>& address) {
  platform::BusConnection bus;
  try {
    bus = address ? platform::openBusAt(*address) : platform::openUserBus();
  } catch (const platform::BusConnectionException&) {
    return nullptr;
  }
  std::unique_ptr<AsioBus> attached(new AsioBus(loop, std::move(bus)));
  // The first arming; without it nothing would start the cycle until someone called wake().
  attached->schedule();
  return attached;
}

AsioBus::AsioBus(AsioLoop& loop, platform::BusConnection bus)
    : loop_(loop),
      bus_(std::move(bus)),
      watch_(std::make_unique<Watch>(loop.context(), sd_bus_get_fd(bus_.get()))) {}

AsioBus::~AsioBus() {
  boost::system::error_code ignored;
  watch_->timer.cancel();
  watch_->descriptor.cancel(ignored);
  // The descriptor belongs to sd-bus, which closes it with the connection.
  watch_->descriptor.release();
}

void AsioBus::wake() {
  loop_.postLater([weak = std::weak_ptr<bool>(alive_), this] {
    if (weak.expired()) return;
    process();
  });
}

void AsioBus::process() {
  // One call handles at most one step, so it repeats until nothing is left (0) or an error is
  // returned (negative).
  while (sd_bus_process(bus_.get(), nullptr) > 0) {
  }
  schedule();
}

void AsioBus::schedule() {
  int events = sd_bus_get_events(bus_.get());
  if (events < 0) return;
  auto onReady = [this, weak = std::weak_ptr<bool>(alive_)](bool read, const boost::system::error_code& error) {
    if (weak.expired() || error) return;
    (read ? watch_->readArmed : watch_->writeArmed) = false;
    loop_.runTurn([this] { process(); });
  };
  if ((events & POLLIN) && !watch_->readArmed) {
    watch_->readArmed = true;
    watch_->descriptor.async_wait(boost::asio::posix::descriptor_base::wait_read,
                                  [onReady](const boost::system::error_code& error) { onReady(true, error); });
  }
  if ((events & POLLOUT) && !watch_->writeArmed) {
    watch_->writeArmed = true;
    watch_->descriptor.async_wait(boost::asio::posix::descriptor_base::wait_write,
                                  [onReady](const boost::system::error_code& error) { onReady(false, error); });
  }
  std::uint64_t deadline = 0;
  // The deadline is an absolute CLOCK_MONOTONIC time in microseconds, and UINT64_MAX means there
  // is none.
  if (sd_bus_get_timeout(bus_.get(), &deadline) >= 0 && deadline != UINT64_MAX) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t nowMicros = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    // With a deadline of 5,000,000 and now at 4,200,000 the wait is 800,000 microseconds. A
    // deadline already past gives 0, where the unsigned subtraction would wrap to a huge wait.
    auto wait = std::chrono::microseconds(deadline > nowMicros ? deadline - nowMicros : 0);
    // Setting a new expiry cancels the earlier wait, whose handler then gets an error and returns.
    watch_->timer.expires_after(wait);
    watch_->timer.async_wait([this, weak = std::weak_ptr<bool>(alive_)](const boost::system::error_code& error) {
      if (weak.expired() || error) return;
      loop_.runTurn([this] { process(); });
    });
  }
}

}  // namespace orvane::shell
