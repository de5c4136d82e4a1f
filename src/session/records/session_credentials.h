// A refreshed room lease: its expiry, ICE servers, TURN expiry and, when the
// server says so, a new access mode.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/value.h"
#include "protocol/ice_server.h"
#include "session/records/lease_enums.h"

namespace orvane::session {

class SessionCredentials {
 public:
  SessionCredentials(std::int64_t expiresAtMs, std::vector<protocol::IceServer> iceServers,
                     std::optional<std::int64_t> turnExpiresAtMs = std::nullopt,
                     std::optional<RoomAccessMode> accessMode = std::nullopt);

  // Throws ProtocolFormatException.
  static SessionCredentials fromJson(const ValueMap& json);

  std::int64_t expiresAtMs() const { return expiresAtMs_; }
  const std::vector<protocol::IceServer>& iceServers() const { return iceServers_; }
  const std::optional<std::int64_t>& turnExpiresAtMs() const { return turnExpiresAtMs_; }
  const std::optional<RoomAccessMode>& accessMode() const { return accessMode_; }

 private:
  std::int64_t expiresAtMs_;
  std::vector<protocol::IceServer> iceServers_;
  std::optional<std::int64_t> turnExpiresAtMs_;
  std::optional<RoomAccessMode> accessMode_;
};

// Absent or null gives none; otherwise requiredInt.
std::optional<std::int64_t> optionalInt(const ValueMap& json, std::string_view key);

}  // namespace orvane::session
