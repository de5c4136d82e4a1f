// The environment a start reads: the control server's origin and the
// sign-in client ids, the XDG folders and the collation locale. The input
// is the environment (environment_input.h).
#include <filesystem>

#include "app/settings/host_settings.h"
#include "core/errors.h"
#include "environment_input.h"
#include "fuzz_input.h"
#include "native/host_bridge/bridge/name_collation.h"
#include "platform/xdg_directories.h"

namespace {

using orvane::fuzz::Environment;
using orvane::fuzz::require;

// An origin the settings accept is normalised: read again it is the same.
void readSettings(const Environment& environment) {
  orvane::app::HostSettings settings;
  try {
    settings = orvane::app::loadHostSettings(environment);
  } catch (const orvane::ArgumentError&) {
    return;
  }
  const std::string& origin = settings.controlServer;
  require((origin.starts_with("https://") || origin.starts_with("http://")) && !origin.ends_with('/'));
  const auto again = orvane::app::loadHostSettings([&](std::string_view name) -> std::optional<std::string> {
    if (name == "ORVANE_SERVER_ORIGIN") return origin;
    return environment(name);
  });
  require(again.controlServer == origin);
}

void requireAbsolute(const std::optional<std::filesystem::path>& path) {
  if (path) require(path->is_absolute());
}

void readFolders(const orvane::platform::EnvironmentLookup& lookup) {
  const orvane::platform::XdgDirectories xdg(lookup);
  requireAbsolute(xdg.dataHome());
  requireAbsolute(xdg.configHome());
  requireAbsolute(xdg.runtimeDirectory());
  for (const auto& folder : xdg.dataSearchPath()) require(folder.is_absolute());
}

void readLocale(const orvane::platform::EnvironmentLookup& lookup) {
  const std::string id = orvane::native::collationLocaleId(lookup);
  require(id.find_first_of(".@") == std::string::npos && id != "C" && id != "POSIX");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Environment environment(data, size);
  const orvane::platform::EnvironmentLookup lookup = [&](const char* name) { return environment(name); };
  readSettings(environment);
  readFolders(lookup);
  readLocale(lookup);
  return 0;
}
