// Display sleep from the X screen saver, reported as "screens-sleep" from
// the monitor's own thread and X connection.
#pragma once

#include <string>

#include "native/host_bridge/desktop/system_state_source.h"
#include "native/host_bridge/x11/root_event_thread.h"

namespace orvane::native::x11 {

class ScreenSaverMonitor final : public SystemStateSource {
 public:
  explicit ScreenSaverMonitor(std::string displayName);
  ~ScreenSaverMonitor() override;
  ScreenSaverMonitor(const ScreenSaverMonitor&) = delete;
  ScreenSaverMonitor& operator=(const ScreenSaverMonitor&) = delete;

  // Reports nothing when the display or its screen saver extension is
  // missing.
  void start(Sink sink) override;
  void stop() override;

 private:
  std::string displayName_;
  RootEventThread events_;
};

}  // namespace orvane::native::x11
