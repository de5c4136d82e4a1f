#include "host/shell_channels/host_launch_at_login_state.h"

#include <array>
#include <utility>

#include "core/errors.h"

namespace orvane::host {
namespace {

constexpr std::array<std::pair<HostLaunchAtLoginState, std::string_view>, 5> kStates{{
    {HostLaunchAtLoginState::disabled, "disabled"},
    {HostLaunchAtLoginState::enabled, "enabled"},
    {HostLaunchAtLoginState::requiresApproval, "requires-approval"},
    {HostLaunchAtLoginState::notFound, "not-found"},
    {HostLaunchAtLoginState::unavailable, "unavailable"},
}};

}  // namespace

std::string_view toWire(HostLaunchAtLoginState state) {
  for (const auto& [member, wire] : kStates) {
    if (member == state) return wire;
  }
  return "unavailable";
}

HostLaunchAtLoginState hostLaunchAtLoginStateFromWire(const Value& value) {
  if (const std::string* text = value.ifString()) {
    for (const auto& [member, wire] : kStates) {
      if (*text == wire) return member;
    }
  }
  throw PlatformException("invalid_launch_at_login_state", "macOS returned an invalid automatic startup state.",
                          value);
}

}  // namespace orvane::host
