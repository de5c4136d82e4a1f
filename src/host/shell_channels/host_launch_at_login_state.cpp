/*
 * Converts login-start states to and from their wire texts through one table, kStates, which both
 * directions read, so a text written by toWire parses back to the same state.
 */
#include "host/shell_channels/host_launch_at_login_state.h"

#include "core/errors.h"
#include "protocol/wire_enum.h"

namespace orvane::host {
namespace {

// A new enumerator needs a row here and a larger count in the type, as the count 5 is spelled out
// by hand.
constexpr protocol::WireNames<HostLaunchAtLoginState, 5> kStates{{
    {HostLaunchAtLoginState::disabled, "disabled"},
    {HostLaunchAtLoginState::enabled, "enabled"},
    {HostLaunchAtLoginState::requiresApproval, "requires-approval"},
    {HostLaunchAtLoginState::notFound, "not-found"},
    {HostLaunchAtLoginState::unavailable, "unavailable"},
}};

}  // namespace

std::string_view toWire(HostLaunchAtLoginState state) { return protocol::wireNameOf(kStates, state); }

HostLaunchAtLoginState hostLaunchAtLoginStateFromWire(const Value& value) {
  if (const auto state = protocol::enumFromWire(kStates, value)) return *state;
  throw PlatformException("invalid_launch_at_login_state", "The desktop returned an invalid automatic startup state.",
                          value);
}

}  // namespace orvane::host
