// Opening an address in the user's browser through an opener program
// (xdg-open) started without a shell and with none of our descriptors.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/async/future.h"

namespace orvane::platform {

// Opens an address in the user's browser; fails when none can be opened.
using OpenBrowser = std::function<Future<void>(std::string address)>;

// How long an opener may take to fail before the page counts as opened.
inline constexpr Duration kBrowserOpenerGrace = std::chrono::seconds(2);

// Opens the address with program (a name found on PATH), which is not
// waited for past kBrowserOpenerGrace; fails when it cannot be found or
// started, or exits with a non-zero code within the grace period.
OpenBrowser browserOpener(std::string program);
// browserOpener("xdg-open")
OpenBrowser xdgOpenBrowser();

}  // namespace orvane::platform
