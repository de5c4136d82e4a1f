#include "native/shell/status_menu/status_menu.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "core/async/timer.h"
#include "native/host_bridge/x11/testing/child_process.h"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;
using native::x11::testing::ChildProcess;

sd_bus* connect(const std::string& address) {
  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// A desktop's StatusNotifierWatcher on its own thread: records the items
// that register.
class FakeWatcher {
 public:
  explicit FakeWatcher(const std::string& address) : bus_(connect(address)) {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", FakeWatcher::onRegister, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", table, this);
    EXPECT_GE(sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0), 0);
    thread_ = std::thread([this] {
      while (!stopping_) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  ~FakeWatcher() {
    stopping_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  std::vector<std::string> registered() {
    std::lock_guard lock(mutex_);
    return registered_;
  }

 private:
  static int onRegister(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeWatcher*>(data);
    const char* service = nullptr;
    sd_bus_message_read(m, "s", &service);
    {
      std::lock_guard lock(self->mutex_);
      self->registered_.emplace_back(service);
    }
    return sd_bus_reply_method_return(m, "");
  }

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
};

// The menu as a desktop reads it: GetLayout of the whole tree.
std::map<int, ShownItem> readLayout(sd_bus* bus, const std::string& service) {
  std::map<int, ShownItem> items;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &error, &reply,
                             "iias", 0, -1, 0);
  EXPECT_GE(r, 0) << (error.message ? error.message : "");
  sd_bus_error_free(&error);
  if (r < 0) return items;
  std::uint32_t revision = 0;
  std::int32_t id = 0;
  sd_bus_message_read(reply, "u", &revision);
  sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
  sd_bus_message_read(reply, "i", &id);
  sd_bus_message_skip(reply, "a{sv}");
  sd_bus_message_enter_container(reply, 'a', "v");
  while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    sd_bus_message_read(reply, "i", &id);
    ShownItem item;
    sd_bus_message_enter_container(reply, 'a', "{sv}");
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
      const char* name = nullptr;
      sd_bus_message_read(reply, "s", &name);
      std::string key = name;
      if (key == "label") {
        const char* label = nullptr;
        sd_bus_message_read(reply, "v", "s", &label);
        item.label = label;
      } else if (key == "enabled" || key == "visible") {
        int flag = 0;
        sd_bus_message_read(reply, "v", "b", &flag);
        (key == "enabled" ? item.enabled : item.visible) = flag != 0;
      } else if (key == "type") {
        const char* type = nullptr;
        sd_bus_message_read(reply, "v", "s", &type);
        item.separator = std::string(type) == "separator";
      } else {
        sd_bus_message_skip(reply, "v");
      }
      sd_bus_message_exit_container(reply);
    }
    sd_bus_message_exit_container(reply);
    sd_bus_message_skip(reply, "av");
    sd_bus_message_exit_container(reply);
    sd_bus_message_exit_container(reply);
    items[id] = item;
  }
  sd_bus_message_unref(reply);
  return items;
}

struct StatusMenuBus : ::testing::Test {
  std::unique_ptr<ChildProcess> daemon;
  std::string address;
  AsioLoop loop;
  sd_bus* client = nullptr;
  std::map<std::string, int> actions;
  std::vector<bool> watcherChanges;

  StatusMenuBus() {
    daemon = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
        std::vector<std::string>{});
    address = daemon->readLine(10s).value_or("");
    client = connect(address);
  }
  ~StatusMenuBus() override { sd_bus_flush_close_unref(client); }

  std::unique_ptr<StatusMenu> startMenu() {
    auto count = [this](const char* name) { return [this, name] { ++actions[name]; }; };
    return StatusMenu::start(loop, address,
                             StatusMenuActions{count("open"), count("start"), count("stop"), count("quit"),
                                               [this](bool present) { watcherChanges.push_back(present); }});
  }

  // Runs the loop until done holds; the bound keeps a broken bus from hanging.
  void runUntil(const std::function<bool()>& done) {
    bool timedOut = false;
    Timer bound = Timer::oneShot(10s, [&] { timedOut = true; });
    Timer poll = Timer::periodic(20ms, [] {});
    loop.runUntil([&] { return done() || timedOut; });
    EXPECT_TRUE(done());
  }

  // A blocking client call while the loop serves it.
  template <typename F>
  auto beside(F call) {
    std::atomic<bool> finished{false};
    decltype(call()) result{};
    std::thread thread([&] {
      result = call();
      finished = true;
      loop.post([] {});
    });
    loop.runUntil([&] { return finished.load(); });
    thread.join();
    return result;
  }

  void click(const std::string& service, int id) {
    beside([&] {
      sd_bus_error error = SD_BUS_ERROR_NULL;
      int r = sd_bus_call_method(client, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &error,
                                 nullptr, "isvu", id, "clicked", "s", "", 0u);
      sd_bus_error_free(&error);
      return r;
    });
  }
};

TEST_F(StatusMenuBus, RegistersWithTheWatcherAndAgainWhenItReturns) {
  ASSERT_FALSE(address.empty());
  auto watcher = std::make_unique<FakeWatcher>(address);
  auto menu = startMenu();
  ASSERT_TRUE(menu);
  runUntil([&] { return menu->hasWatcher(); });
  EXPECT_EQ(watcher->registered(), std::vector<std::string>{menu->serviceName()});

  watcher.reset();
  runUntil([&] { return !menu->hasWatcher(); });
  watcher = std::make_unique<FakeWatcher>(address);
  runUntil([&] { return menu->hasWatcher(); });
  EXPECT_EQ(watcher->registered(), std::vector<std::string>{menu->serviceName()});
  EXPECT_EQ(watcherChanges, (std::vector<bool>{true, false, true}));
}

TEST_F(StatusMenuBus, WithoutAWatcherThereIsNoMenu) {
  auto menu = startMenu();
  ASSERT_TRUE(menu);
  // The registration call fails at once: nothing owns the watcher's name.
  Timer settle;
  bool settled = false;
  settle = Timer::oneShot(300ms, [&] { settled = true; });
  runUntil([&] { return settled; });
  EXPECT_FALSE(menu->hasWatcher());
  EXPECT_TRUE(watcherChanges.empty());
}

TEST_F(StatusMenuBus, MenuShowsTheStateAndClicksRunEnabledItemsOnly) {
  auto watcher = std::make_unique<FakeWatcher>(address);
  auto menu = startMenu();
  ASSERT_TRUE(menu);
  const std::string service = menu->serviceName();

  auto items = beside([&] { return readLayout(client, service); });
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[1].label, "Not sharing");
  EXPECT_FALSE(items[1].enabled);
  EXPECT_FALSE(items[2].visible);
  EXPECT_TRUE(items[3].separator);
  EXPECT_EQ(items[4].label, "Make This Mac Available");
  EXPECT_FALSE(items[4].enabled);
  EXPECT_EQ(items[5].label, "Open Orvane");
  EXPECT_EQ(items[6].label, "Stop Sharing");
  EXPECT_FALSE(items[6].enabled);
  EXPECT_EQ(items[8].label, "Quit Orvane");

  menu->show(*readMenuSnapshot(Value(ValueMap{{"phase", Value("waiting")}, {"sourceName", Value(" Editor ")}})));
  items = beside([&] { return readLayout(client, service); });
  EXPECT_EQ(items[1].label, "Waiting for iPhone");
  EXPECT_EQ(items[2].label, "Sharing: Editor");
  EXPECT_TRUE(items[2].visible);
  EXPECT_FALSE(items[4].visible);
  EXPECT_TRUE(items[6].enabled);

  click(service, 4);  // hidden and disabled: nothing
  click(service, 6);
  click(service, 5);
  click(service, 8);
  runUntil([&] { return actions["quit"] == 1; });
  EXPECT_EQ(actions, (std::map<std::string, int>{{"stop", 1}, {"open", 1}, {"quit", 1}}));
}

}  // namespace
}  // namespace orvane::shell
