/*
 * Runs a StatusMenu on a private bus, with a fake watcher and a second client connection in the
 * place of the desktop. The menu is served by the test's own loop, so blocking client calls go
 * through beside, which keeps the loop running; otherwise the menu could not answer them. Actions
 * and watcher changes are only recorded, and the tests compare the records.
 */
#include "native/shell/status_menu/status_menu.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <map>

#include "native/shell/testing/loop_waits.h"
#include "native/shell/testing/private_bus.h"
#include "platform/bus/bus_connection.h"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeWatcher;
using testing::readLayout;

struct StatusMenuBus : ::testing::Test {
  testing::PrivateBus bus;
  // address is taken from bus, and client is opened at address, so these members must stay in this
  // order.
  std::string address = bus.address();
  AsioLoop loop;
  platform::BusConnection client = platform::openBusAt(address);
  // Counts runs by name. An action that never ran has no entry, which lets a test compare the
  // whole map.
  std::map<std::string, int> actions;
  std::vector<bool> watcherChanges;


  std::unique_ptr<StatusMenu> startMenu() {
    auto count = [this](const char* name) { return [this, name] { ++actions[name]; }; };
    return StatusMenu::start(loop, address,
                             StatusMenuActions{count("open"), count("start"), count("stop"), count("quit"),
                                               [this](bool present) { watcherChanges.push_back(present); }});
  }

  void runUntil(const std::function<bool()>& done) { EXPECT_TRUE(testing::runUntilBounded(loop, done)); }

  // A blocking client call while the loop serves it.
  template <typename F>
  auto beside(F call) {
    return testing::resultBeside(loop, std::move(call));
  }

  // The menu answers a click before it runs the action, so a test still has to wait for the
  // effect.
  void click(const std::string& service, int id) {
    EXPECT_GE(beside([&] { return testing::clickMenuItem(client.get(), service, id); }), 0);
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
  // One entry per change: registered, lost, registered again.
  EXPECT_EQ(watcherChanges, (std::vector<bool>{true, false, true}));
}

TEST_F(StatusMenuBus, WithoutAWatcherThereIsNoMenu) {
  auto menu = startMenu();
  ASSERT_TRUE(menu);
  // The registration call fails at once: nothing owns the watcher's name.
  testing::runFor(loop, 300ms);
  // hasWatcher is false from the start, and a failed registration leaves it so. Without a change
  // watcherChanged is not called.
  EXPECT_FALSE(menu->hasWatcher());
  EXPECT_TRUE(watcherChanges.empty());
}

TEST_F(StatusMenuBus, MenuShowsTheStateAndClicksRunEnabledItemsOnly) {
  auto watcher = std::make_unique<FakeWatcher>(address);
  auto menu = startMenu();
  ASSERT_TRUE(menu);
  const std::string service = menu->serviceName();

  auto items = beside([&] { return readLayout(client.get(), service); });
  // The indices below are item ids from 1 to 8, so the root is not counted.
  ASSERT_EQ(items.size(), 8u);
  // show has not been called yet, so this comes from a default MenuState.
  EXPECT_EQ(items[1].label, "Not sharing");
  EXPECT_FALSE(items[1].enabled);
  EXPECT_FALSE(items[2].visible);
  EXPECT_TRUE(items[3].separator);
  EXPECT_EQ(items[4].label, "Make This Computer Available");
  EXPECT_FALSE(items[4].enabled);
  EXPECT_EQ(items[5].label, "Open Orvane");
  EXPECT_EQ(items[6].label, "Stop Sharing");
  EXPECT_FALSE(items[6].enabled);
  EXPECT_EQ(items[6].accessibleDescription, "Emergency stop: Control\u2013Alt\u2013Super\u2013Esc");
  EXPECT_EQ(items[8].label, "Quit Orvane");

  // The spaces around the source name must be gone in the label.
  menu->show(*readMenuSnapshot(Value(ValueMap{{"phase", Value("waiting")}, {"sourceName", Value(" Editor ")}})));
  items = beside([&] { return readLayout(client.get(), service); });
  EXPECT_EQ(items[1].label, "Waiting for iPhone");
  EXPECT_EQ(items[2].label, "Sharing: Editor");
  EXPECT_TRUE(items[2].visible);
  EXPECT_FALSE(items[4].visible);
  EXPECT_TRUE(items[6].enabled);

  click(service, 4);  // hidden and disabled: nothing
  click(service, 6);
  click(service, 5);
  click(service, 8);
  // Quit is the last click sent, so the test waits for it and then compares the whole map, where
  // an entry for "start" would show that the hidden item had run.
  runUntil([&] { return actions["quit"] == 1; });
  EXPECT_EQ(actions, (std::map<std::string, int>{{"stop", 1}, {"open", 1}, {"quit", 1}}));
}

}  // namespace
}  // namespace orvane::shell
