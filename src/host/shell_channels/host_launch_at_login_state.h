// Whether the app starts when the user logs in, as the native shell reports it.
#pragma once

#include <string_view>

#include "core/value.h"

namespace orvane::host {

enum class HostLaunchAtLoginState { disabled, enabled, requiresApproval, notFound, unavailable };

std::string_view toWire(HostLaunchAtLoginState state);

// The state whose wire text equals the value exactly; anything else, null
// included, throws PlatformException "invalid_launch_at_login_state" with
// the value as details.
HostLaunchAtLoginState hostLaunchAtLoginStateFromWire(const Value& value);

}  // namespace orvane::host
