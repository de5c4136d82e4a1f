/*
 * Brings a window to the front in steps that each may refuse: check, activate its application,
 * resolve the window again, raise it, check again. A window that is already ready skips all but
 * the first check. Both requests to the desktop carry a gate made from the caller's generation,
 * and failures leave as BridgeError.
 */
#include "native/host_bridge/input/window_focus.h"

#include "native/host_bridge/bridge/arguments.h"
#include "native/host_bridge/bridge/bridge_error.h"

namespace orvane::native {

// Only reads the desktop and changes nothing, so it serves both as the first probe and as the
// proof after a raise.
void ensureWindowReadyForInput(BridgeCore& core, const AccessibilityWindow& window) {
  Desktop& desktop = core.desktop;
  if (!desktop.accessibilityGranted()) throw BridgeError::sourceUnavailable();
  auto app = desktop.runningApplication(window.identity.processId);
  if (!app || app->terminated) throw BridgeError::sourceUnavailable();
  if (!app->active) throw BridgeError::sourceUnavailable();
  // Only a window known to be minimized is refused; an unknown state passes here.
  if (desktop.minimized(window.handle) == std::optional<bool>(true)) throw BridgeError::sourceUnavailable();
  auto focused = desktop.focusedWindow(window.identity.processId);
  if (!focused || *focused != window.handle) throw BridgeError::sourceUnavailable();
}

namespace {

// An application that is already active is left alone, without a request to the desktop.
void activateApplication(BridgeCore& core, std::int32_t processId, std::uint64_t generation) {
  auto app = core.desktop.runningApplication(processId);
  if (!app || app->terminated) throw BridgeError::sourceUnavailable();
  if (app->active) return;
  if (!core.desktop.activateApplication(processId, core.barrierGate(generation))) {
    throw BridgeError::sourceUnavailable();
  }
}

// The minimized check comes before the raise, so a minimized window fails and is not brought back.
// The raise itself is not taken as proof: the window has to pass the readiness check afterwards.
void raiseAccessibilityWindow(BridgeCore& core, const AccessibilityWindow& window, std::uint64_t generation) {
  core.state.ensureSystemAvailable();
  if (core.desktop.minimized(window.handle) == std::optional<bool>(true)) throw BridgeError::sourceUnavailable();
  core.desktop.raiseWindow(window.handle, core.barrierGate(generation));
  ensureWindowReadyForInput(core, window);
}

}  // namespace

WindowState focusWindowForInput(BridgeCore& core, const WindowState& state, const std::string& sourceId,
                                std::optional<std::int64_t> expectedGeometryVersion, std::uint64_t generation) {
  if (!state.accessibility || !state.window.owner) throw BridgeError::sourceUnavailable();
  core.state.ensureSystemAvailable();
  // Compared before anything is activated, so a caller with an outdated version fails without
  // changing what is in front.
  if (expectedGeometryVersion) {
    auto current = core.geometryVersion(sourceId, state.window.frame);
    if (current != *expectedGeometryVersion) throw BridgeError::geometryChanged(current);
  }
  const AccessibilityWindow& accessible = *state.accessibility;
  auto frame = core.desktop.accessibleFrame(accessible.handle);
  auto minimized = core.desktop.minimized(accessible.handle);
  bool ready = true;
  // Not being ready is no failure at this point, it only means that the window has to be brought
  // forward.
  try {
    ensureWindowReadyForInput(core, accessible);
  } catch (const BridgeError&) {
    ready = false;
  }
  // Stricter than the readiness check: the minimized state must be known to be false and the
  // accessible frame must equal the window's frame exactly. Anything unknown or different takes
  // the longer way.
  if (isUsableFrame(state.window.frame) && minimized == std::optional<bool>(false) && frame &&
      *frame == state.window.frame && ready) {
    return state;
  }
  std::int32_t processId = state.window.owner->processId;
  activateApplication(core, processId, generation);
  // Activation can move or replace the window, so the state from before it is no longer used. The
  // process must still be the one just activated, or the raise would go to a window of another
  // application.
  WindowState fresh = resolveWindowSource(core, sourceId);
  if (!fresh.window.owner || fresh.window.owner->processId != processId || !fresh.accessibility) {
    throw BridgeError::sourceUnavailable();
  }
  // The second comparison catches a move during the activation, which the first one came too early
  // to see.
  if (expectedGeometryVersion) {
    auto current = core.geometryVersion(sourceId, fresh.window.frame);
    if (current != *expectedGeometryVersion) throw BridgeError::geometryChanged(current);
  }
  raiseAccessibilityWindow(core, *fresh.accessibility, generation);
  return fresh;
}

void focusSource(BridgeCore& core, const Value& arguments, std::uint64_t generation) {
  std::string sourceId = sourceIDArgument(arguments);
  // Ids without the window prefix return before anything is resolved; a missing id has already
  // failed in sourceIDArgument.
  if (sourceId.rfind(kWindowPrefix, 0) != 0) return;
  core.diagnose("focus", sourceId, {}, {});
  WindowState state = resolveWindowSource(core, sourceId);
  focusWindowForInput(core, state, sourceId, std::nullopt, generation);
}

}  // namespace orvane::native
