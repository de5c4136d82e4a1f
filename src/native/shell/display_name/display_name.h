// The computer's display name: the pretty host name that systemd-hostnamed
// keeps, read over D-Bus.
#pragma once

#include <optional>
#include <string>

namespace orvane::shell {

// The pretty host name, trimmed; none when hostnamed cannot be reached or
// has none. Blocking (bounded by a short D-Bus time-out): call it off the
// loop. busAddress replaces the system bus.
std::optional<std::string> prettyHostName(const std::optional<std::string>& busAddress = std::nullopt);

}  // namespace orvane::shell
