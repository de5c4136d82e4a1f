/*
 * Ties an sd-bus connection to the asio loop. schedule asks the bus which socket events and what
 * deadline it needs and sets up one-shot waits for them; a wait that fires runs process, which
 * dispatches the bus and calls schedule again. Code that queues messages outside a dispatch must
 * call wake, so that the changed needs of the bus are looked at. The handlers hold a weak pointer
 * to alive_ and return at once if the AsioBus is gone.
 */
#include "native/shell/status_menu/asio_bus.h"

#include <poll.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <ctime>

namespace orvane::shell {

struct AsioBus::Watch {
  boost::asio::posix::stream_descriptor descriptor;
  boost::asio::steady_timer timer;
  // These flags keep one wait pending per direction; schedule runs after each dispatch and would
  // otherwise stack up waits.
  bool readArmed = false;
  bool writeArmed = false;
  Watch(boost::asio::io_context& context, int fd) : descriptor(context, fd), timer(context) {}
};

std::unique_ptr<AsioBus> AsioBus::open(AsioLoop& loop, const std::optional<std::string>& address) {
  sd_bus* bus = nullptr;
  if (!address) {
    if (sd_bus_open_user(&bus) < 0) return nullptr;
  } else {
    if (sd_bus_new(&bus) < 0) return nullptr;
    // A connection made with sd_bus_new must be marked as a bus client, or sd_bus_start would not
    // say hello to the broker and get a unique name.
    if (sd_bus_set_address(bus, address->c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
      sd_bus_unref(bus);
      return nullptr;
    }
  }
  std::unique_ptr<AsioBus> attached(new AsioBus(loop, bus));
  attached->schedule();
  return attached;
}

AsioBus::AsioBus(AsioLoop& loop, sd_bus* bus)
    : loop_(loop), bus_(bus), watch_(std::make_unique<Watch>(loop.context(), sd_bus_get_fd(bus))) {}

AsioBus::~AsioBus() {
  boost::system::error_code ignored;
  watch_->timer.cancel();
  watch_->descriptor.cancel(ignored);
  // The descriptor belongs to sd-bus.
  watch_->descriptor.release();
  sd_bus_flush_close_unref(bus_);
}

void AsioBus::wake() {
  loop_.postLater([weak = std::weak_ptr<bool>(alive_), this] {
    if (weak.expired()) return;
    process();
  });
}

void AsioBus::process() {
  // Drained before new waits are set up, because messages already read into memory raise no
  // further socket event.
  while (sd_bus_process(bus_, nullptr) > 0) {
  }
  schedule();
}

void AsioBus::schedule() {
  int events = sd_bus_get_events(bus_);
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
  // The deadline is an absolute CLOCK_MONOTONIC time in microseconds, and UINT64_MAX means none.
  // With a deadline of 5'000'000 at 4'998'500 the wait is 1500; a deadline already past gives 0.
  if (sd_bus_get_timeout(bus_, &deadline) >= 0 && deadline != UINT64_MAX) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t nowMicros = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    auto wait = std::chrono::microseconds(deadline > nowMicros ? deadline - nowMicros : 0);
    // Setting a new expiry cancels the wait before it, whose handler then gets an error and
    // returns.
    watch_->timer.expires_after(wait);
    watch_->timer.async_wait([this, weak = std::weak_ptr<bool>(alive_)](const boost::system::error_code& error) {
      if (weak.expired() || error) return;
      loop_.runTurn([this] { process(); });
    });
  }
}

}  // namespace orvane::shell
