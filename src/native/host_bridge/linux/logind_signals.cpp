/*
 * Reads the bodies of logind's signals into plain values, without touching the monitor or its
 * sink. Reading moves the message's own read position, so each body is read from front to back,
 * once.
 */
#include "native/host_bridge/linux/logind_signals.h"

#include <cstring>

namespace orvane::native::linux_host {

std::optional<bool> startingOf(sd_bus_message* message) {
  int starting = 0;
  if (sd_bus_message_read(message, "b", &starting) < 0) return std::nullopt;
  return starting != 0;
}

// Returns what was gathered so far when a part cannot be read, so earlier changes in the same
// signal still count.
std::vector<std::pair<std::string, bool>> sessionChangesOf(sd_bus_message* message) {
  std::vector<std::pair<std::string, bool>> changes;
  const char* interface = nullptr;
  if (sd_bus_message_read(message, "s", &interface) < 0 ||
      std::strcmp(interface, "org.freedesktop.login1.Session") != 0) {
    return changes;
  }
  if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return changes;
  while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) < 0) return changes;
    const bool known = std::strcmp(name, "LockedHint") == 0 || std::strcmp(name, "Active") == 0;
    // A known name whose value is not a boolean goes to the skip below: an entry must be read to
    // its end before it can be left.
    if (known && sd_bus_message_enter_container(message, 'v', "b") > 0) {
      int value = 0;
      if (sd_bus_message_read(message, "b", &value) < 0) return changes;
      if (std::strcmp(name, "LockedHint") == 0) {
        changes.emplace_back("screen-locked", value != 0);
      } else {
        // Inverted, because the reason blocks when the session is not active: Active false gives
        // "session-inactive" true.
        changes.emplace_back("session-inactive", value == 0);
      }
      sd_bus_message_exit_container(message);
    } else if (sd_bus_message_skip(message, "v") < 0) {
      return changes;
    }
    sd_bus_message_exit_container(message);
  }
  return changes;
}

}  // namespace orvane::native::linux_host
