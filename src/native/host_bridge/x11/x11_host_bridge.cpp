/*
 * Gathers what the host bridge needs to run on an X11 desktop and registers it on a messenger.
 * Settings come first, from environment variables and the preferences file; registration then
 * turns them into one dependency bundle, which it moves into the plugin. The desktop layer and the
 * bridge share a single application catalog, so both work from the same instance.
 */
#include "native/host_bridge/x11/x11_host_bridge.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/errors.h"
#include "native/host_bridge/applications/icon_theme.h"
#include "native/host_bridge/linux/linux_system_state.h"
#include "native/host_bridge/linux/process_spawner.h"
#include "native/host_bridge/linux/system_log.h"
#include "native/host_bridge/x11/screen_saver_monitor.h"
#include "native/host_bridge/x11/x11_desktop.h"
#include "platform/account_support/json_file_preferences.h"

namespace orvane::native::x11 {

namespace {

// The preferences store holds texts: "true" or "1" switches it on. A file
// that cannot be read leaves diagnostics off.
bool sourceDiagnosticsPreferred() {
  try {
    const ValueMap values = platform::JsonFilePreferences::load(platform::JsonFilePreferences::defaultDirectory());
    // Null counts as off, and the match is exact: "TRUE" or "yes" leaves diagnostics off too.
    const std::string* value = values.get(kSourceDiagnosticsPreference).ifString();
    return value != nullptr && (*value == "true" || *value == "1");
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

X11HostBridgeSettings X11HostBridgeSettings::fromEnvironment() {
  X11HostBridgeSettings settings;
  if (const char* display = std::getenv("DISPLAY")) settings.displayName = display;
  // Set but empty counts as unset here, while an empty DISPLAY is kept as an empty name.
  if (const char* bus = std::getenv("ORVANE_LOGIND_BUS_ADDRESS"); bus && bus[0]) settings.logindBusAddress = bus;
  const char* diagnostics = std::getenv("ORVANE_SOURCE_DIAGNOSTICS");
  // Either source can switch diagnostics on and neither can veto the other: "0" in the environment
  // still gives true when the preference is "true". With "1" the file is not read at all.
  settings.diagnosticsEnabled =
      (diagnostics != nullptr && std::string(diagnostics) == "1") || sourceDiagnosticsPreferred();
  return settings;
}

std::shared_ptr<HostBridgePlugin> registerX11HostBridge(const std::shared_ptr<Messenger>& nativeMessenger,
                                                        const X11HostBridgeSettings& settings) {
  auto catalog = std::make_shared<ApplicationCatalog>(ApplicationCatalog::defaultRoots(), settings.ownBundleId,
                                                      [] { return std::chrono::system_clock::now(); });
  // Borrows the string held in settings, so the pointer is good only while that string lives
  // unchanged.
  const char* display = settings.displayName ? settings.displayName->c_str() : nullptr;
  HostBridgeDependencies deps;
  deps.desktop = std::make_shared<X11Desktop>(display, catalog);
  deps.systemState = std::make_shared<linux_host::LinuxSystemState>(
      settings.logindBusAddress, std::make_unique<ScreenSaverMonitor>(settings.displayName.value_or("")));
  deps.catalog = catalog;
  deps.iconDataDirs = defaultIconDataDirs();
  // Seconds on a monotonic clock with an arbitrary start: only differences between two readings
  // mean anything, and changes to the wall clock don't disturb them.
  deps.openEnvironment.uptime = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  // Blocks the calling thread; fractions count, so 0.25 waits at least 250 ms.
  deps.openEnvironment.sleep = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  deps.openEnvironment.spawn = linux_host::spawnProgram;
  // Values are matched by position, so their order matters. Seed and salt are requested anew for
  // each registration.
  deps.options = BridgeOptions{randomSeed(), settings.diagnosticsEnabled, SourceSelectionDiagnostics::newSalt(),
                               static_cast<std::int32_t>(getpid()), linux_host::systemLog()};
  deps.queryExecutor = std::make_shared<SerialWorker>("bridge-query");
  deps.inputExecutor = std::make_shared<SerialWorker>("bridge-input");
  // An open may wait until its deadline for a window that never appears; a thread for each job
  // keeps it from delaying the next open.
  deps.launchExecutor = std::make_shared<ThreadPerJob>("bridge-open");
  return HostBridgePlugin::registerWith(nativeMessenger, std::move(deps));
}

}  // namespace orvane::native::x11
