// A host or device name fit to show to people.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::session {

// The trimmed candidate in its own letter case, or the fallback when the
// candidate is absent, blank, a localhost name, a ".local" or ".localdomain"
// name, or looks like an IP address.
std::string resolveDeviceDisplayName(const std::optional<std::string>& candidate,
                                     std::string_view fallback);

}  // namespace orvane::session
