// This computer's name as the phone and the account see it: the native
// shell's answer, else the system's host name, fit for people, else
// "Computer".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "core/channel/messenger.h"

namespace orvane::host {

using LocalHostName = std::function<std::optional<std::string>()>;

// The name of a computer that has no better one.
inline constexpr const char* kFallbackDeviceName = "Computer";

// The answer unless it is missing or blank, then the host name; resolved
// with kFallbackDeviceName.
std::string resolveComputerDisplayName(const std::optional<std::string>& answer, const LocalHostName& localHostName);

// Asks the native shell through a short-lived client of "pellidor_host_app";
// a missing native side or a channel error counts as no answer, other
// failures pass after the client is released. Releasing it leaves the
// handler of any other client in place.
Future<std::string> computerDisplayName(std::shared_ptr<Messenger> messenger, LocalHostName localHostName);

}  // namespace orvane::host
