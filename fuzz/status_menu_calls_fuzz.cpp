// What a desktop asks of the status-bar menu: calls of the
// StatusNotifierItem's and the dbusmenu's methods and properties with their
// arguments (bus_driver.h). Clicks run only enabled items: the menu shows
// its first state, in which neither starting nor stopping is enabled.
#include <map>

#include "bus_driver.h"
#include "native/shell/status_menu/status_menu.h"
#include "scratch_folder.h"

namespace {

using orvane::fuzz::require;

struct Menu {
  orvane::AsioLoop loop;
  std::map<std::string, int> actions;
  orvane::fuzz::BusListener bus{orvane::fuzz::scratchFolder() / "bus"};
  std::unique_ptr<orvane::shell::StatusMenu> menu = bus.serve([this] {
    auto count = [this](const char* name) { return [this, name] { ++actions[name]; }; };
    return orvane::shell::StatusMenu::start(
        loop, bus.address(),
        orvane::shell::StatusMenuActions{count("open"), count("start"), count("stop"), count("quit"), [](bool) {}});
  });

  Menu() { require(menu != nullptr); }
};

Menu& menu() {
  static Menu* started = new Menu;
  return *started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Menu& shown = menu();
  const auto call = orvane::fuzz::busCallOf(data, size);
  if (!call) return 0;
  shown.bus.driver->call(*call, [&] { shown.loop.poll(); });
  // A click acts in the turn after its reply.
  shown.loop.poll();
  require(shown.actions["start"] == 0 && shown.actions["stop"] == 0);
  return 0;
}
