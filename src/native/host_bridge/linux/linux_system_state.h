// The block reasons of a Linux desktop: logind for sleep, shutdown, lock and
// session switches, and the display server's own watch for display sleep.
// Without logind the session counts as active and only display sleep is
// watched.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "native/host_bridge/desktop/system_state_source.h"
#include "native/host_bridge/linux/logind_monitor.h"

namespace orvane::native::linux_host {

class LinuxSystemState final : public SystemStateSource {
 public:
  LinuxSystemState(std::optional<std::string> logindBusAddress, std::unique_ptr<SystemStateSource> displaySleep);
  void start(Sink sink) override;
  void stop() override;

 private:
  LogindMonitor logind_;
  std::unique_ptr<SystemStateSource> displaySleep_;
};

}  // namespace orvane::native::linux_host
