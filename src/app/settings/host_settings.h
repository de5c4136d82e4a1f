// The settings of a run: the control server's origin and the two Google
// sign-in client ids. Build defaults, each overridden by the environment
// variable of the same name; read and checked once at start.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::app {

struct HostSettings {
  // Normalised: scheme and authority, no trailing slash.
  std::string controlServer;
  std::string googleClientId;
  std::string googleServerClientId;
};

// Reads one environment variable; none when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

EnvironmentLookup processEnvironment();

// ArgumentError naming ORVANE_SERVER_ORIGIN and the value when the origin is
// not https (or http on a loopback host) with nothing after the authority.
HostSettings loadHostSettings(const EnvironmentLookup& environment);

// The settings of the build, without the environment.
HostSettings buildDefaultSettings();

}  // namespace orvane::app
