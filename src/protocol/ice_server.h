// One STUN or TURN server for the peer connection, as room tickets and
// refreshed session credentials carry them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/value.h"

namespace orvane::protocol {

class IceServer {
 public:
  // Builds a server as given; nothing is checked.
  IceServer(std::vector<std::string> urls, std::optional<std::string> username = std::nullopt,
            std::optional<std::string> credential = std::nullopt);

  // 1 to 8 bounded stun:, stuns:, turn: or turns: URLs, an optional
  // "username" and "credential". Throws ProtocolFormatException.
  static IceServer fromJson(const ValueMap& json);

  // {"urls", "username" only when set, "credential" only when set}
  ValueMap toJson() const;
  // The entry of the peer connection configuration's ICE server list; the
  // same form as toJson.
  ValueMap toWebRtcConfiguration() const;

  const std::vector<std::string>& urls() const { return urls_; }
  const std::optional<std::string>& username() const { return username_; }
  const std::optional<std::string>& credential() const { return credential_; }

  friend bool operator==(const IceServer&, const IceServer&) = default;

 private:
  std::vector<std::string> urls_;
  std::optional<std::string> username_;
  std::optional<std::string> credential_;
};

// Null gives the empty list; otherwise an array of at most 8 server objects.
// Throws ProtocolFormatException.
std::vector<IceServer> parseIceServers(const Value& value);

}  // namespace orvane::protocol
