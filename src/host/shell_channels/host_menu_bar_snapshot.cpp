/*
 * Turns a menu snapshot into the map sent over the channel, with the phase written as text by
 * toWire and the two optional names as text or null.
 */
#include "host/shell_channels/host_menu_bar_snapshot.h"

namespace orvane::host {

std::string_view toWire(HostMenuBarPhase phase) {
  switch (phase) {
    case HostMenuBarPhase::idle:
      return "idle";
    case HostMenuBarPhase::preview:
      return "preview";
    case HostMenuBarPhase::waiting:
      return "waiting";
    case HostMenuBarPhase::viewing:
      return "viewing";
    case HostMenuBarPhase::connected:
      return "connected";
  }
  // Reached when phase holds a value outside the enumerators; the switch has no default, so
  // compilers can still warn about an unhandled one.
  return "idle";
}

ValueMap HostMenuBarSnapshot::toJson() const {
  return ValueMap{{"phase", Value(toWire(phase))},
                  {"canStartRemoteAccess", Value(canStartRemoteAccess)},
                  {"sourceName", sourceName ? Value(*sourceName) : Value()},
                  {"peerName", peerName ? Value(*peerName) : Value()}};
}

}  // namespace orvane::host
