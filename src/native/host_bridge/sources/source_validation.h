// Whether a selected source is still the one the user chose: a display
// while it is online, a window while the same launch of the same
// application owns it and it is not minimized.
#pragma once

#include "core/value.h"
#include "native/host_bridge/bridge/bridge_core.h"

namespace orvane::native {

// The "validateSelectedSource" reply {"reason", "validationStage"[, "source"]};
// throws only systemUnavailable.
Value validateSourceSelection(BridgeCore& core, const Value& arguments);

}  // namespace orvane::native
