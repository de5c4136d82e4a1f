// Opening an application of the last list: activating a running instance or
// starting it from its desktop entry without a shell, checking that what
// came up is the listed application, and bringing its window forward, all
// within the deadline and only while remote control is permitted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "native/host_bridge/applications/application_catalog.h"
#include "native/host_bridge/bridge/bridge_core.h"

namespace orvane::native {

inline constexpr double kOpenDeadlineSeconds = 10.0;

struct OpenEnvironment {
  // Monotonic seconds.
  std::function<double()> uptime;
  std::function<void(double seconds)> sleep;
  // Starts argv with the extra environment entries; the child's pid or none.
  std::function<std::optional<std::int32_t>(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& environment)>
      spawn;
};

// permissionDenied without both permissions, then the barrier and reasons.
void ensureRemoteControlPermitted(BridgeCore& core, std::uint64_t generation);

// Runs the open after receipt (worker thread); throws the failure.
void openApplication(BridgeCore& core, ApplicationCatalog& catalog, const OpenEnvironment& environment,
                     const std::string& bundleId, std::uint64_t generation, double deadline);

// Which window to bring forward: the focused one when its state is known,
// else the first known not minimized, else the first known minimized. The
// windows come front to back, so the second choice is the application's
// frontmost open window: it takes the place of a main window, which X11
// does not have.
struct RestoreCandidate {
  std::uint32_t handle = 0;
  std::optional<bool> minimized;
};
std::optional<RestoreCandidate> chooseRestoreWindow(const std::vector<RestoreCandidate>& windows,
                                                    std::optional<std::uint32_t> focused);

}  // namespace orvane::native
