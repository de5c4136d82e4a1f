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

#include "platform/bus/bus_connection.h"
#include "platform/testing/child_process.h"

namespace orvane::shell::testing {

// dbus-daemon on a socket of its own; stopped when destroyed.
class PrivateBus {
 public:
  PrivateBus();
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<platform::testing::ChildProcess> daemon_;
  std::string address_;
};

// Serves a connection on a thread of its own, for a fake service; stops the
// thread and closes the connection when destroyed. Start it only once the
// service's objects and name are set up: the connection is not used from
// two threads.
class BusThread {
 public:
  explicit BusThread(platform::BusConnection bus);
  ~BusThread();
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

 private:
  platform::BusConnection bus_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Owns "org.kde.StatusNotifierWatcher" and records the items that register,
// serving the bus on its own thread.
class FakeWatcher {
 public:
  explicit FakeWatcher(const std::string& address);
  std::vector<std::string> registered();

 private:
  static int onRegister(sd_bus_message* m, void* data, sd_bus_error*);

  std::mutex mutex_;
  std::vector<std::string> registered_;
  std::unique_ptr<BusThread> serving_;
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
