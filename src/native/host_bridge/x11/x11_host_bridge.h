// The host bridge over this desktop: the X11 desktop layer, logind and the
// screen saver, the XDG application catalog and programs started without a
// shell, with the bridge's worker threads.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/channel/messenger.h"
#include "native/host_bridge/plugin/host_bridge_plugin.h"

namespace orvane::native::x11 {

// The preferences key (in the program's preferences file) that switches
// the source selection diagnostics on.
inline constexpr const char* kSourceDiagnosticsPreference = "OrvaneSourceDiagnostics";

struct X11HostBridgeSettings {
  // The X display; $DISPLAY when none.
  std::optional<std::string> displayName;
  // A D-Bus address to reach logind on instead of the system bus.
  std::optional<std::string> logindBusAddress;
  bool diagnosticsEnabled = false;
  // This program's own desktop-file id, never listed.
  std::string ownBundleId = "orvane.desktop";

  // DISPLAY and ORVANE_LOGIND_BUS_ADDRESS. Source diagnostics are on when
  // the preferences key kSourceDiagnosticsPreference says so, or when
  // ORVANE_SOURCE_DIAGNOSTICS is "1".
  static X11HostBridgeSettings fromEnvironment();
};

// Registers the bridge on the executable's messenger endpoint. Throws
// StateError when the display cannot be opened.
std::shared_ptr<HostBridgePlugin> registerX11HostBridge(const std::shared_ptr<Messenger>& nativeMessenger,
                                                        const X11HostBridgeSettings& settings);

}  // namespace orvane::native::x11
