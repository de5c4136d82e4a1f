// What logind's signals say, read from their bodies.
#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::native::linux_host {

// PrepareForSleep and PrepareForShutdown: whether it is starting; none when
// the body is not a boolean.
std::optional<bool> startingOf(sd_bus_message* message);

// A PropertiesChanged signal of the session: the block reasons its
// LockedHint and Active changes set ("screen-locked", "session-inactive"),
// in order. Other interfaces and properties are ignored; so is everything
// after a part that cannot be read.
std::vector<std::pair<std::string, bool>> sessionChangesOf(sd_bus_message* message);

}  // namespace orvane::native::linux_host
