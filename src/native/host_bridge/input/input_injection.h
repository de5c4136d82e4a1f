// One control message of the phone turned into input events inside the
// shared window or display, and the fail-safe release of whatever the phone
// still holds pressed.
#pragma once

#include <cstdint>
#include <optional>

#include "core/value.h"
#include "native/host_bridge/bridge/bridge_core.h"

namespace orvane::native {

// Runs "injectControl" with the barrier generation captured at receipt.
void injectControl(BridgeCore& core, const Value& arguments, std::uint64_t generation);

// Raises the barrier and posts the ups of every held button and key (not
// guarded). Runs on the loop thread: it waits for the one event being
// posted, if any, and then for its own ups.
void releaseInputHeldState(BridgeCore& core);

// Pure helpers, exposed for their rules.
std::optional<Point> globalPointForNormalizedLocation(double x, double y, const Rect& frame);
std::optional<std::int32_t> roundedScrollDelta(double delta);
std::uint32_t modifierFlags(std::int64_t modifiers);

}  // namespace orvane::native
