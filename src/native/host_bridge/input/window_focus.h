// Bringing a shared window in front with the keyboard focus before input
// lands in it, and the check that it is there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/value.h"
#include "native/host_bridge/sources/source_resolver.h"

namespace orvane::native {

// sourceUnavailable unless the window's application is active, the window
// is its focused window and it is not minimized.
void ensureWindowReadyForInput(BridgeCore& core, const AccessibilityWindow& window);

// The window state to send input to: the given one when the window is
// already ready, else a freshly resolved one after activating and raising.
// With an expected version, a moved window fails with geometryChanged.
// The activation and the raise are asked for only while the barrier still
// has the generation captured at receipt (else inputInterrupted).
WindowState focusWindowForInput(BridgeCore& core, const WindowState& state, const std::string& sourceId,
                                std::optional<std::int64_t> expectedGeometryVersion, std::uint64_t generation);

// The "focusSource" method received at generation: windows are focused,
// other ids accepted as is.
void focusSource(BridgeCore& core, const Value& arguments, std::uint64_t generation);

}  // namespace orvane::native
