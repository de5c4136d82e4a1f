// The system's host name, the fallback for the Mac's display name.
#pragma once

#include <optional>
#include <string>

namespace orvane::host {

// None when it cannot be read.
std::optional<std::string> localHostName();

}  // namespace orvane::host
