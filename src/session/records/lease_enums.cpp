/*
 * Maps each enumeration to its wire string and back through one constant table per type, so both
 * directions share the same spelling. toWire looks a name up in the table, and the FromWire
 * readers pass the table and their own message to readOrFail. Only the session model has a default
 * for null.
 */
#include "session/records/lease_enums.h"

#include "core/errors.h"
#include "protocol/wire_enum.h"

namespace orvane::session {
namespace {

using protocol::enumFromWire;
using protocol::wireNameOf;
using protocol::WireNames;

// A new enumerator needs an entry in its table and a higher count in the table's type, or neither
// direction knows it.
constexpr WireNames<SessionModel, 2> kSessionModels{{
    {SessionModel::legacyV1, "legacy-v1"},
    {SessionModel::accountV1, "account-v1"},
}};
constexpr WireNames<PairingRole, 2> kRoles{{
    {PairingRole::host, "host"},
    {PairingRole::client, "client"},
}};
constexpr WireNames<PairingPhase, 5> kPhases{{
    {PairingPhase::waitingForPhone, "waiting-for-phone"},
    {PairingPhase::pendingConfirmation, "pending-confirmation"},
    {PairingPhase::confirmed, "confirmed"},
    {PairingPhase::revoked, "revoked"},
    {PairingPhase::expired, "expired"},
}};
// "full-access" is the control server's value for a room that grants full
// access; the devserver uses the same text.
constexpr WireNames<RoomAccessMode, 2> kAccessModes{{
    {RoomAccessMode::fullAccess, "full-access"},
    {RoomAccessMode::locked, "locked"},
}};
constexpr WireNames<WebSocketAuthMode, 1> kAuthModes{{
    {WebSocketAuthMode::headers, "headers-v1"},
}};

// Returns the listed value or throws with the caller's message, attaching the refused value to the
// exception. No reader falls back to a default here, so an unknown string such as "account-v2"
// ends in an exception.
template <typename Enum, std::size_t N>
Enum readOrFail(const WireNames<Enum, N>& names, const Value& value, const char* message) {
  if (auto found = enumFromWire(names, value)) {
    return *found;
  }
  throw ProtocolFormatException(message, value);
}

}  // namespace

std::string_view toWire(SessionModel value) { return wireNameOf(kSessionModels, value); }
std::string_view toWire(PairingRole value) { return wireNameOf(kRoles, value); }
std::string_view toWire(PairingPhase value) { return wireNameOf(kPhases, value); }
std::string_view toWire(RoomAccessMode value) { return wireNameOf(kAccessModes, value); }
std::string_view toWire(WebSocketAuthMode value) { return wireNameOf(kAuthModes, value); }

SessionModel sessionModelFromWire(const Value& value) {
  // Null has to be caught before the lookup, since the table has no entry for it. The other
  // readers have no such step, so a null role or phase is refused.
  if (value.isNull()) {
    return SessionModel::legacyV1;
  }
  return readOrFail(kSessionModels, value, "Unsupported session model");
}

PairingRole pairingRoleFromWire(const Value& value) {
  return readOrFail(kRoles, value, "Unsupported pairing role");
}

PairingPhase pairingPhaseFromWire(const Value& value) {
  return readOrFail(kPhases, value, "Unsupported pairing phase");
}

RoomAccessMode roomAccessModeFromWire(const Value& value) {
  return readOrFail(kAccessModes, value, "Unsupported room access mode");
}

WebSocketAuthMode webSocketAuthModeFromWire(const Value& value) {
  return readOrFail(kAuthModes, value, "Unsupported WebSocket authentication mode");
}

}  // namespace orvane::session
