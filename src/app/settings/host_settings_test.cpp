/*
 * Drives loadHostSettings with an in-memory map in place of the process environment, so no case
 * depends on the variables of the machine it runs on. One test checks the build defaults and the
 * three overrides; the other feeds the origin variable values to accept or refuse and checks the
 * normalised result or the error text.
 */
#include "app/settings/host_settings.h"

#include <gtest/gtest.h>

#include <map>

#include "core/errors.h"

namespace orvane::app {
namespace {

// The returned lookup owns the map through its capture, so it stays usable after this call ends. A
// name missing from the map gives nullopt, which stands for an unset variable.
EnvironmentLookup environmentOf(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(HostSettings, TheBuildLeavesGoogleSignInOffAndTheEnvironmentOverrides) {
  const HostSettings defaults = loadHostSettings(environmentOf({}));
  EXPECT_EQ(defaults.controlServer, buildDefaultSettings().controlServer);
  EXPECT_EQ(defaults.googleClientId, "");
  EXPECT_EQ(defaults.googleServerClientId, "");

  const HostSettings set = loadHostSettings(environmentOf({{"ORVANE_SERVER_ORIGIN", "https://control.example.org"},
                                                           {"ORVANE_GOOGLE_CLIENT_ID", "client"},
                                                           {"ORVANE_GOOGLE_SERVER_CLIENT_ID", "server"}}));
  EXPECT_EQ(set.controlServer, "https://control.example.org");
  EXPECT_EQ(set.googleClientId, "client");
  EXPECT_EQ(set.googleServerClientId, "server");
}

TEST(HostSettings, TheServerOriginIsNormalisedOrRefusedWithItsName) {
  const std::vector<std::pair<std::string, std::string>> accepted{
      {"https://control.example.org", "https://control.example.org"},
      {"  https://control.example.org/  ", "https://control.example.org"},
      {"https://control.example.org:8443", "https://control.example.org:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
  };
  for (const auto& [value, normalised] : accepted) {
    EXPECT_EQ(loadHostSettings(environmentOf({{"ORVANE_SERVER_ORIGIN", value}})).controlServer, normalised) << value;
  }
  // Among these are a missing scheme, plain http to a host that is not loopback, a path, a query,
  // user info before the host and a foreign scheme.
  for (const std::string value : {"", "control.example.org", "http://control.example.org", "https://x.org/v1",
                                  "https://x.org/?q=1", "https://user@x.org", "ftp://x.org"}) {
    try {
      loadHostSettings(environmentOf({{"ORVANE_SERVER_ORIGIN", value}}));
      ADD_FAILURE() << "accepted " << value;
    } catch (const ArgumentError& error) {
      EXPECT_NE(std::string(error.what()).find("ORVANE_SERVER_ORIGIN"), std::string::npos);
      // The value must appear quoted and unaltered, so the message shows what was read.
      EXPECT_NE(std::string(error.what()).find("\"" + value + "\""), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orvane::app
