// Turning a source id back into the live window or display, and matching a
// window-list window to its accessibility window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "native/host_bridge/bridge/bridge_core.h"

namespace orvane::native {

struct AccessibilityWindow {
  std::uint32_t handle = 0;
  WindowIdentity identity;
  std::optional<bool> minimized;
};

struct WindowState {
  DesktopWindow window;
  std::optional<AccessibilityWindow> accessibility;
};

// Called once with (read status, number of windows the application reported).
using AccessibilityObserver = std::function<void(int status, int count)>;

// The status reported when input posting is not permitted.
inline constexpr int kAccessibilityDisabledStatus = -25211;

std::vector<AccessibilityWindow> accessibilityWindows(BridgeCore& core, std::int32_t processId,
                                                      const AccessibilityObserver& observer = {});

std::optional<AccessibilityWindow> matchAccessibilityWindow(const DesktopWindow& window,
                                                            const std::vector<DesktopWindow>& all,
                                                            const std::vector<AccessibilityWindow>& accessible);

// invalidArguments for an unreadable number, systemUnavailable while a
// block reason is active, sourceUnavailable for a gone, ownerless or
// minimized window.
WindowState resolveWindowSource(BridgeCore& core, const std::string& sourceId);
DesktopDisplay resolveDisplaySource(BridgeCore& core, const std::string& sourceId);

// The window list, or the failure of reading it.
std::vector<DesktopWindow> queryWindows(BridgeCore& core);

}  // namespace orvane::native
