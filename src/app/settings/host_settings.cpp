/*
 * Produces the settings of a run: the defaults of the build, replaced one by one by the
 * environment variables that are set, with the origin checked and normalised last. The lookup is
 * passed in, so a caller can supply values without touching the process environment.
 */
#include "app/settings/host_settings.h"

#include <cstdlib>

#include "account/account_auth_exception.h"
#include "account/worker_auth_configuration.h"
#include "core/errors.h"

namespace orvane::app {

EnvironmentLookup processEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    // Copied at once, as getenv's storage may change later. A variable set to nothing gives an
    // empty string, not nullopt, and so still replaces the default.
    return std::string(value);
  };
}

HostSettings buildDefaultSettings() {
  return {ORVANE_DEFAULT_SERVER_ORIGIN, ORVANE_DEFAULT_GOOGLE_CLIENT_ID, ORVANE_DEFAULT_GOOGLE_SERVER_CLIENT_ID};
}

HostSettings loadHostSettings(const EnvironmentLookup& environment) {
  HostSettings settings = buildDefaultSettings();
  if (auto value = environment("ORVANE_SERVER_ORIGIN")) settings.controlServer = *value;
  if (auto value = environment("ORVANE_GOOGLE_CLIENT_ID")) settings.googleClientId = *value;
  if (auto value = environment("ORVANE_GOOGLE_SERVER_CLIENT_ID")) settings.googleServerClientId = *value;
  try {
    settings.controlServer = account::WorkerAuthConfiguration::fromString(settings.controlServer).baseUri();
  } catch (const account::AccountAuthException&) {
    throw ArgumentError("ORVANE_SERVER_ORIGIN is not a valid control server origin (https, or http on a loopback "
                        "host, with nothing after the host and port): \"" +
                        settings.controlServer + "\"");
  }
  return settings;
}

}  // namespace orvane::app
