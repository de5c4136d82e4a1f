/*
 * Turns the loosely typed answers of the native bridge into enums and records, and enums back into
 * text. Permission and block reasons fall back to unknown when the input is missing, of another
 * kind or unrecognised, while a validation reason comes back empty so that the caller can decide.
 * The record readers build on these converters and on the map's null for missing keys, so
 * incomplete input yields a cautious record instead of an error.
 */
#include "host/bridge_client/host_bridge_records.h"

#include "core/text.h"
#include "protocol/wire_enum.h"

namespace orvane::host {
namespace {

// The unknown reason has no row, so it is reached only through the fallback in
// hostSystemBlockReasonFromWire.
constexpr protocol::WireNames<HostSystemBlockReason, 5> kBlockReasons{{
    {HostSystemBlockReason::screenLocked, "screen-locked"},
    {HostSystemBlockReason::deviceSleep, "device-sleep"},
    {HostSystemBlockReason::screensSleep, "screens-sleep"},
    {HostSystemBlockReason::sessionInactive, "session-inactive"},
    {HostSystemBlockReason::powerOff, "power-off"},
}};

// Here unknown does have a row: the text "unknown" reads as that member, whereas an unlisted text
// gives no member at all.
constexpr protocol::WireNames<HostSourceValidationReason, 7> kValidationReasons{{
    {HostSourceValidationReason::available, "available"},
    {HostSourceValidationReason::closed, "closed"},
    {HostSourceValidationReason::minimized, "minimized"},
    {HostSourceValidationReason::identityChanged, "identityChanged"},
    {HostSourceValidationReason::permissionDenied, "permissionDenied"},
    {HostSourceValidationReason::systemUnavailable, "systemUnavailable"},
    {HostSourceValidationReason::unknown, "unknown"},
}};

}  // namespace

// The match is exact, so "Granted" or the boolean true reads as unknown.
HostPermissionState hostPermissionStateFromWire(const Value& value) {
  const std::string* text = value.ifString();
  if (text != nullptr && *text == "granted") return HostPermissionState::granted;
  if (text != nullptr && *text == "denied") return HostPermissionState::denied;
  return HostPermissionState::unknown;
}

std::string_view name(HostPermissionState state) {
  switch (state) {
    case HostPermissionState::granted:
      return "granted";
    case HostPermissionState::denied:
      return "denied";
    case HostPermissionState::unknown:
      break;
  }
  return "unknown";
}

HostSystemBlockReason hostSystemBlockReasonFromWire(const Value& value) {
  return protocol::enumFromWire(kBlockReasons, value).value_or(HostSystemBlockReason::unknown);
}

// These texts carry the enum's name and differ from the wire values: powerOff gives
// "HostSystemBlockReason.powerOff" here but "power-off" on the wire.
std::string toString(HostSystemBlockReason reason) {
  switch (reason) {
    case HostSystemBlockReason::screenLocked:
      return "HostSystemBlockReason.screenLocked";
    case HostSystemBlockReason::deviceSleep:
      return "HostSystemBlockReason.deviceSleep";
    case HostSystemBlockReason::screensSleep:
      return "HostSystemBlockReason.screensSleep";
    case HostSystemBlockReason::sessionInactive:
      return "HostSystemBlockReason.sessionInactive";
    case HostSystemBlockReason::powerOff:
      return "HostSystemBlockReason.powerOff";
    case HostSystemBlockReason::unknown:
      break;
  }
  return "HostSystemBlockReason.unknown";
}

std::optional<HostSourceValidationReason> hostSourceValidationReasonFromWire(const Value& value) {
  return protocol::enumFromWire(kValidationReasons, value);
}

std::string_view name(HostSourceValidationReason reason) { return protocol::wireNameOf(kValidationReasons, reason); }

// Only a real boolean counts. With available set to the integer 1 and no reason, the result is
// unavailable with reason unknown.
HostSystemStatus HostSystemStatus::fromJson(const ValueMap& json) {
  const bool* available = json.get("available").ifBool();
  if (available != nullptr && *available) return availableNow();
  return unavailable(hostSystemBlockReasonFromWire(json.get("reason")));
}

HostPermissionSnapshot HostPermissionSnapshot::fromJson(const ValueMap& json) {
  return {hostPermissionStateFromWire(json.get("screenRecording")),
          hostPermissionStateFromWire(json.get("accessibility"))};
}

// The process id must lie in 1 to 2147483647, so 0 and 2147483648 both fail. Comparing the bundle
// id with its trimmed form rejects surrounding whitespace without altering the text, and the last
// test rejects a NUL character anywhere in it.
bool HostSourceIdentity::isUsableCaptureAnchor() const {
  return ownerProcessId >= 1 && ownerProcessId <= 2147483647 && ownerStartedAt >= 1 && !ownerBundleId.empty() &&
         trimUnicode(ownerBundleId) == ownerBundleId && ownerBundleId.find('\0') == std::string::npos;
}

// An absent identity never matches. Launch time takes part in the equality, so a process id reused
// by a later process does not pass for the earlier owner.
bool HostSourceIdentity::matches(const std::optional<HostSourceIdentity>& other) const {
  return other.has_value() && *other == *this;
}

}  // namespace orvane::host
