// An sd-bus connection driven by the Asio loop: its descriptor is watched
// and its time-outs armed there, so message handlers run on the loop thread.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <optional>
#include <string>

#include "core/async/asio_loop.h"
#include "platform/bus/bus_connection.h"

namespace orvane::shell {

class AsioBus {
 public:
  // The session bus, or the bus at address. None when it cannot be reached.
  static std::unique_ptr<AsioBus> open(AsioLoop& loop, const std::optional<std::string>& address);
  ~AsioBus();
  AsioBus(const AsioBus&) = delete;
  AsioBus& operator=(const AsioBus&) = delete;

  sd_bus* get() const { return bus_.get(); }
  // Call after queuing messages outside a handler so they are written.
  void wake();

 private:
  struct Watch;
  AsioBus(AsioLoop& loop, platform::BusConnection bus);
  void process();
  void schedule();

  AsioLoop& loop_;
  platform::BusConnection bus_;
  std::unique_ptr<Watch> watch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvane::shell
