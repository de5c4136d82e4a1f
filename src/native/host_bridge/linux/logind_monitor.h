// Sleep, shutdown, lock and session switches from systemd-logind over
// sd-bus, reported as block reasons from the monitor's own thread. When the
// bus fails after a good start, the state counts as unknown (a block reason
// of its own) until the monitor has reconnected and read it again.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "native/host_bridge/desktop/system_state_source.h"
#include "platform/bus/bus_connection.h"

namespace orvane::native::linux_host {

class LogindMonitor {
 public:
  // busAddress: a D-Bus address to use in place of the system bus.
  explicit LogindMonitor(std::optional<std::string> busAddress);
  ~LogindMonitor();
  LogindMonitor(const LogindMonitor&) = delete;
  LogindMonitor& operator=(const LogindMonitor&) = delete;

  // Reports the session's state and starts watching; false (and nothing
  // reported) when logind or this process's session cannot be reached.
  bool start(SystemStateSource::Sink sink);
  void stop();

 private:
  static int onPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error* error);
  static int onPrepareForShutdown(sd_bus_message* message, void* self, sd_bus_error* error);
  static int onLock(sd_bus_message* message, void* self, sd_bus_error* error);
  static int onUnlock(sd_bus_message* message, void* self, sd_bus_error* error);
  static int onPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error* error);
  bool connect();
  bool findSession();
  // Connects, finds the session and subscribes to its signals; false (and
  // no bus) when any step fails.
  bool open();
  void close();
  void readSessionState();
  // Processes signals until the bus fails (false) or stop() (true).
  bool watch();
  // Waits a while, returning early on stop(); true when stopping.
  bool pause();
  void run();

  std::optional<std::string> busAddress_;
  SystemStateSource::Sink sink_;
  platform::BusConnection bus_;
  std::string sessionPath_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orvane::native::linux_host
