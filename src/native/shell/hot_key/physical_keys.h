// The keys held down on the user's own keyboards, read from XInput 2 raw
// key events on the root window. Raw events arrive whatever grab another
// client holds and whatever the master keyboard already holds down (a key
// that the phone keeps pressed gives no second KeyPress, but its raw event
// still comes), so the emergency chord cannot be hidden from them. Input
// posted through XTest devices (the phone's among them) is left out: only
// keyboards that a person types on count. The events come on a connection
// of their own: a client's own grab would hold them back from it.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>

namespace orvane::shell {

class PhysicalKeys {
 public:
  // Opens the display and selects the raw key events and the device
  // changes on the root window; none when it cannot be opened or lacks
  // XInput 2.1 (raw events during grabs).
  static std::unique_ptr<PhysicalKeys> open(const char* displayName);
  ~PhysicalKeys();
  PhysicalKeys(const PhysicalKeys&) = delete;
  PhysicalKeys& operator=(const PhysicalKeys&) = delete;

  // The connection's descriptor, to watch for events.
  int descriptor() const;

  // A key of a person's keyboard that went down (not a repeat) or up.
  struct Change {
    unsigned keycode = 0;
    bool down = false;
    // The server's time of the event, which the core events of the same
    // press carry too.
    Time time = 0;
  };
  // Reads every event that has come, reporting each key change.
  void drain(const std::function<void(Change)>& onChange);

  // Whether a key with one of these key codes is down on any of the
  // user's keyboards.
  bool anyDown(const std::set<unsigned>& keycodes) const;

 private:
  PhysicalKeys(Display* display, int opcode) : display_(display), opcode_(opcode) {}
  std::optional<Change> take(XEvent& event);
  // Reads which keyboards post through XTest; keys of devices that went
  // away are forgotten.
  void readDevices();

  Display* display_;
  int opcode_;
  std::set<int> synthetic_;
  // The keys down, by the keyboard they are down on.
  std::map<int, std::set<unsigned>> down_;
};

}  // namespace orvane::shell
