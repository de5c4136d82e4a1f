/*
 * Turns the host's readiness for remote input into its wire form: factories build the usual
 * values, and toJson writes them, taking reason strings from the table.
 */
#include "protocol/remote_control_availability.h"

#include "protocol/wire_enum.h"

namespace orvane::protocol {
namespace {

// A new enumerator needs a row here and a larger count in the type.
constexpr WireNames<RemoteControlBlockReason, 3> kBlockReasonNames{{
    {RemoteControlBlockReason::permissionRequired, "permission-required"},
    {RemoteControlBlockReason::hostOperation, "host-operation"},
    {RemoteControlBlockReason::unknown, "unknown"},
}};

}  // namespace

std::string_view toWire(RemoteControlBlockReason reason) { return wireNameOf(kBlockReasonNames, reason); }

// Stores any combination, even an available value with a reason; toJson then leaves the reason
// out, though == still compares it.
RemoteControlAvailability::RemoteControlAvailability(bool available,
                                                     std::optional<RemoteControlBlockReason> reason,
                                                     std::optional<std::int64_t> resumeAtMs)
    : available_(available), reason_(reason), resumeAtMs_(resumeAtMs) {}

RemoteControlAvailability RemoteControlAvailability::accepting() {
  return RemoteControlAvailability(true);
}

RemoteControlAvailability RemoteControlAvailability::blockedForPermission() {
  return RemoteControlAvailability(false, RemoteControlBlockReason::permissionRequired);
}

RemoteControlAvailability RemoteControlAvailability::blockedByHostOperation() {
  return RemoteControlAvailability(false, RemoteControlBlockReason::hostOperation);
}

ValueMap RemoteControlAvailability::toJson() const {
  ValueMap json;
  json.append("available", Value(available_));
  // A blocked value always names a reason, so RemoteControlAvailability(false) gives
  // {"available":false,"reason":"unknown"}.
  if (!available_) {
    json.append("reason", Value(toWire(reason_.value_or(RemoteControlBlockReason::unknown))));
    if (resumeAtMs_) {
      json.append("resumeAtMs", Value(*resumeAtMs_));
    }
  }
  return json;
}

}  // namespace orvane::protocol
