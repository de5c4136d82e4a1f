/*
 * Brings a listed application to the front: it activates a running instance or starts the program
 * and polls until a window appears, then restores and raises one window. Each step that changes
 * something goes through a gate for the generation the request came with, so a stop in between
 * ends the open. A single deadline on the environment's uptime clock bounds the whole sequence,
 * and the process is identified again before each window change.
 */
#include "native/host_bridge/applications/application_opening.h"

#include "native/host_bridge/bridge/bridge_error.h"

namespace orvane::native {
namespace {

constexpr std::size_t kMaxRestoreWindows = 32;
constexpr double kPollSeconds = 0.05;

// The identity of the process as first seen, which Restore::verify later compares with the live
// one.
struct OpenedApplication {
  std::int32_t processId = 0;
  std::optional<std::string> bundleId;
  std::optional<std::string> entryPath;
  std::optional<std::int64_t> startedAtMs;
};

OpenedApplication opened(const RunningApplication& app) {
  return OpenedApplication{app.processId, app.bundleId, app.entryPath, app.startedAtMs};
}

ApplicationCatalogError catalogError(ApplicationCatalogError::Kind kind) { return ApplicationCatalogError(kind); }

// Returns the first live process with the identifier and, if needsWindow is set, at least one
// window. The window list is fetched only once a process matches and is then reused; if it cannot
// be read, the answer is that there is no instance.
std::optional<RunningApplication> runningInstance(Desktop& desktop, const std::string& bundleId, bool needsWindow) {
  std::optional<std::vector<DesktopWindow>> windows;
  for (const auto& app : desktop.runningApplications()) {
    if (app.terminated || app.bundleId != std::optional<std::string>(bundleId)) continue;
    if (!needsWindow) return app;
    if (!windows) windows = desktop.windows();
    if (!windows) return std::nullopt;
    for (const auto& w : *windows) {
      if (w.owner && w.owner->processId == app.processId) return app;
    }
  }
  return std::nullopt;
}

// The activation or the start is made only while the barrier still has the
// generation of the open's receipt, checked in the same step: a stop during
// the lookups above ends the open before anything comes up.
OpenedApplication launch(BridgeCore& core, const OpenEnvironment& env, const CatalogApplication& entry,
                         double deadline, std::uint64_t generation) {
  // A running instance counts even without a window, so a second copy is not started.
  if (auto running = runningInstance(core.desktop, entry.bundleId, false)) {
    core.desktop.activateApplication(running->processId, core.barrierGate(generation));
    return opened(*running);
  }
  std::optional<std::int32_t> pid;
  core.barrierGate(generation)(
      [&] { pid = env.spawn(entry.argv, {"GIO_LAUNCHED_DESKTOP_FILE=" + entry.path.string()}); });
  // The process id only shows that the start worked. The loop below searches by identifier, so a
  // program that hands over to another process is still found.
  if (!pid) throw StateError("The app could not be started.");
  while (env.uptime() < deadline) {
    if (auto running = runningInstance(core.desktop, entry.bundleId, true)) return opened(*running);
    env.sleep(kPollSeconds);
  }
  throw catalogError(ApplicationCatalogError::Kind::windowRestoreFailed);
}

// Keeps references to the environment and the opened application, so it must not outlive the call
// that created them.
class Restore {
 public:
  Restore(BridgeCore& core, const OpenEnvironment& env, const OpenedApplication& app, std::uint64_t generation,
          double deadline)
      : core_(core), env_(env), app_(app), generation_(generation), deadline_(deadline) {}

  void check() const {
    if (env_.uptime() >= deadline_) throw catalogError(ApplicationCatalogError::Kind::windowRestoreFailed);
    ensureRemoteControlPermitted(core_, generation_);
  }

  void verify() const {
    check();
    auto running = core_.desktop.runningApplication(app_.processId);
    // The start time tells a reused process id apart: if 321 was first seen with start 5000 and
    // now has another, it is a different program. Without a known start time the check fails.
    if (!app_.startedAtMs || !running || running->terminated || running->bundleId != app_.bundleId ||
        running->startedAtMs != app_.startedAtMs || running->entryPath != app_.entryPath) {
      throw catalogError(ApplicationCatalogError::Kind::applicationNotFound);
    }
  }

  void run() const {
    verify();
    Desktop& desktop = core_.desktop;
    AccessibleWindowList list = desktop.accessibleWindows(app_.processId);
    // An unreadable window list ends the restore without an error, and so does finding no suitable
    // window; the open then counts as done.
    if (list.status != 0) return;
    std::vector<RestoreCandidate> windows;
    for (std::size_t i = 0; i < list.windows.size() && i < kMaxRestoreWindows; ++i) {
      const auto& w = list.windows[i];
      if (w.processId != std::optional<std::int32_t>(app_.processId)) continue;
      windows.push_back(RestoreCandidate{w.handle, desktop.minimized(w.handle)});
    }
    auto chosen = chooseRestoreWindow(windows, desktop.focusedWindow(app_.processId));
    if (!chosen) return;
    if (chosen->minimized == std::optional<bool>(true)) {
      // Reading windows takes time in which the process may have ended, so its identity is checked
      // again right before the change, and once more before the raise.
      verify();
      if (!desktop.setMinimized(chosen->handle, false, core_.barrierGate(generation_))) {
        throw catalogError(ApplicationCatalogError::Kind::windowRestoreFailed);
      }
    }
    verify();
    if (!desktop.raiseWindow(chosen->handle, core_.barrierGate(generation_))) throw catalogError(ApplicationCatalogError::Kind::windowRestoreFailed);
  }

 private:
  BridgeCore& core_;
  const OpenEnvironment& env_;
  const OpenedApplication& app_;
  std::uint64_t generation_;
  double deadline_;
};

}  // namespace

void ensureRemoteControlPermitted(BridgeCore& core, std::uint64_t generation) {
  if (!core.desktop.screenRecordingGranted() || !core.desktop.accessibilityGranted()) {
    throw BridgeError::permissionDenied();
  }
  core.state.ensureInputAllowed(generation);
}

std::optional<RestoreCandidate> chooseRestoreWindow(const std::vector<RestoreCandidate>& windows,
                                                    std::optional<std::uint32_t> focused) {
  if (focused) {
    for (const auto& w : windows) {
      // Tests whether the minimized state is known, not whether it is true: a focused window is
      // taken even when minimized, but one with an unknown state is passed over.
      if (w.handle == *focused && w.minimized) return w;
    }
  }
  for (const auto& w : windows) {
    if (w.minimized == std::optional<bool>(false)) return w;
  }
  for (const auto& w : windows) {
    if (w.minimized == std::optional<bool>(true)) return w;
  }
  return std::nullopt;
}

void openApplication(BridgeCore& core, ApplicationCatalog& catalog, const OpenEnvironment& env,
                     const std::string& bundleId, std::uint64_t generation, double deadline) {
  CatalogApplication entry = catalog.application(bundleId);
  if (env.uptime() >= deadline) throw catalogError(ApplicationCatalogError::Kind::windowRestoreFailed);
  ensureRemoteControlPermitted(core, generation);
  OpenedApplication app = launch(core, env, entry, deadline, generation);
  // The same identifier can belong to desktop files in different roots, so the instance must also
  // come from the very file the catalog listed.
  if (app.bundleId != std::optional<std::string>(bundleId) ||
      app.entryPath != std::optional<std::string>(entry.path.string())) {
    throw catalogError(ApplicationCatalogError::Kind::applicationNotFound);
  }
  Restore restore(core, env, app, generation, deadline);
  restore.check();
  restore.run();
}

}  // namespace orvane::native
