// A private session bus for tests, a desktop's StatusNotifierWatcher on it,
// and a desktop's view of the exported menu.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/host_bridge/x11/testing/child_process.h"

namespace orvane::shell::testing {

// dbus-daemon on a socket of its own; stopped when destroyed.
class PrivateBus {
 public:
  PrivateBus();
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<native::x11::testing::ChildProcess> daemon_;
  std::string address_;
};

sd_bus* connectBus(const std::string& address);

// Owns "org.kde.StatusNotifierWatcher" and records the items that register,
// serving the bus on its own thread.
class FakeWatcher {
 public:
  explicit FakeWatcher(const std::string& address);
  ~FakeWatcher();
  std::vector<std::string> registered();

 private:
  static int onRegister(sd_bus_message* m, void* data, sd_bus_error*);

  sd_bus* bus_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> registered_;
  std::thread thread_;
};

struct ShownItem {
  std::string label;
  bool enabled = true;
  bool visible = true;
  bool separator = false;
  std::string accessibleDescription;
};

// The menu as a desktop reads it (GetLayout of the whole tree); empty when
// the call fails. Blocking.
std::map<int, ShownItem> readLayout(sd_bus* bus, const std::string& service);

// A desktop's click on a menu item; the call's result. Blocking.
int clickMenuItem(sd_bus* bus, const std::string& service, int id);

}  // namespace orvane::shell::testing
