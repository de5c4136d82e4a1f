// The block reasons of a Linux desktop: logind for sleep, shutdown, lock and
// session switches, the X screen saver for display sleep. Without logind the
// session counts as active and only the screen saver is watched.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "native/host_bridge/desktop/system_state_source.h"
#include "native/host_bridge/linux/logind_monitor.h"
#include "native/host_bridge/x11/screen_saver_monitor.h"

namespace orvane::native::x11 {

class LinuxSystemState final : public SystemStateSource {
 public:
  LinuxSystemState(std::optional<std::string> logindBusAddress, std::string displayName);
  void start(Sink sink) override;
  void stop() override;

 private:
  linux_host::LogindMonitor logind_;
  ScreenSaverMonitor screenSaver_;
};

}  // namespace orvane::native::x11
