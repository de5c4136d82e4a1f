// What this start of the program has to tell a running instance, read from
// its command line and environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "native/shell/single_instance/instance_message.h"

namespace orvane::shell {

// A start with one "orvane-auth:" argument (the browser handing back a
// sign-in) carries that callback; any other start asks to be activated with
// the launcher's startup id (DESKTOP_STARTUP_ID), or none when it gave none
// or an unusable one. ArgumentError for a callback argument that cannot be
// sent (oversized, or characters a URL never holds) or extra arguments.
InstanceMessage startupMessage(const std::vector<std::string>& arguments, const char* startupId);

}  // namespace orvane::shell
