// The enumerations of room tickets and pairing records, with their wire
// strings. Readers compare wire strings exactly and case-sensitively; a value
// that is not listed is a ProtocolFormatException with that value as source.
#pragma once

#include <string_view>

#include "core/value.h"

namespace orvane::session {

enum class SessionModel { legacyV1, accountV1 };
enum class PairingRole { host, client };
enum class PairingPhase { waitingForPhone, pendingConfirmation, confirmed, revoked, expired };
// `locked` is the account's standby room, in which no peer connection may start.
enum class RoomAccessMode { fullAccess, locked };
// The signaling socket is authorised by request headers.
enum class WebSocketAuthMode { headers };

std::string_view toWire(SessionModel value);
std::string_view toWire(PairingRole value);
std::string_view toWire(PairingPhase value);
std::string_view toWire(RoomAccessMode value);
std::string_view toWire(WebSocketAuthMode value);

// Absent or null gives legacyV1.
SessionModel sessionModelFromWire(const Value& value);
PairingRole pairingRoleFromWire(const Value& value);
PairingPhase pairingPhaseFromWire(const Value& value);
RoomAccessMode roomAccessModeFromWire(const Value& value);
WebSocketAuthMode webSocketAuthModeFromWire(const Value& value);

}  // namespace orvane::session
