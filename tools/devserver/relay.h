// The signaling relay: one WebSocket per party of a room session,
// authorised by the upgrade's headers (bearer ticket token, role, device).
// Each text frame must be an envelope of that session from that device,
// signed for the other party once the pairing requires verified identities;
// it then goes to the other party as it came. A refused envelope is answered
// with a server "error" envelope naming why, and goes nowhere.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "rooms.h"

namespace orvane::devserver {

class Relay final : public SocketCloser {
 public:
  static constexpr std::size_t kMaxFrameBytes = 65536;

  explicit Relay(Rooms& rooms) : rooms_(rooms) {}

  UpgradeDecision upgrade(const ServerRequest& request);
  void closeSession(const std::string& sessionId, int code, const std::string& reason) override;
  // Closes the sockets of sessions whose room lease ran out (4004).
  void closeExpired(std::int64_t now);

  // Used by the connections.
  struct Party;
  void opened(const std::shared_ptr<Party>& party);
  void received(const std::shared_ptr<Party>& party, const std::string& text, bool binary);
  void ended(const std::shared_ptr<Party>& party);

 private:
  struct Session {
    std::shared_ptr<Party> host;
    std::shared_ptr<Party> client;
  };
  void refuse(Party& party, const std::string& code, const std::string& reason);

  Rooms& rooms_;
  std::map<std::string, Session> sessions_;
};

}  // namespace orvane::devserver
