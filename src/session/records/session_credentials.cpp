/*
 * Reads a refreshed lease from JSON, passing each field through a reader that throws on bad input
 * before the object is built. Optional fields stay empty when absent, so
 * RoomTicket::withSessionCredentials can tell an unchanged access mode from a new one. The
 * optionalInt helper also serves ticket parsing.
 */
#include "session/records/session_credentials.h"

#include "protocol/field_readers.h"

namespace orvane::session {

SessionCredentials::SessionCredentials(std::int64_t expiresAtMs,
                                       std::vector<protocol::IceServer> iceServers,
                                       std::optional<std::int64_t> turnExpiresAtMs,
                                       std::optional<RoomAccessMode> accessMode)
    : expiresAtMs_(expiresAtMs),
      iceServers_(std::move(iceServers)),
      turnExpiresAtMs_(turnExpiresAtMs),
      accessMode_(accessMode) {}

SessionCredentials SessionCredentials::fromJson(const ValueMap& json) {
  const auto expiresAtMs = protocol::requiredInt(json, "expiresAtMs");
  auto iceServers = protocol::parseIceServers(json.get("iceServers"));
  const auto turnExpiresAtMs = optionalInt(json, "turnExpiresAtMs");
  std::optional<RoomAccessMode> accessMode;
  // No default is filled in here: treating an absent mode as full access would unlock a locked
  // room on refresh.
  if (const Value& mode = json.get("accessMode"); !mode.isNull()) {
    accessMode = roomAccessModeFromWire(mode);
  }
  return SessionCredentials(expiresAtMs, std::move(iceServers), turnExpiresAtMs, accessMode);
}

std::optional<std::int64_t> optionalInt(const ValueMap& json, std::string_view key) {
  if (json.get(key).isNull()) {
    return std::nullopt;
  }
  return protocol::requiredInt(json, key);
}

}  // namespace orvane::session
