// The control-plane API of the host: the account's standby room, rooms of a
// paired phone, reading, confirming and revoking pairings, rotating a
// pairing's token, and a session's TURN credentials.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "rooms.h"

namespace orvane::devserver {

// Told of each standby room's pairing code, with the host's name and public
// key: the console shows it, since the host shows none while it waits in
// its standby room and the phone simulator joins with it.
using PairingCodeSink =
    std::function<void(const std::string& hostName, const std::string& code, const std::string& hostKey)>;

class ControlPlaneApi {
 public:
  static constexpr std::int64_t kRotationLifetimeMs = 10 * 60 * 1000;

  ControlPlaneApi(Rooms& rooms, SignatureChecker& signatures, PairingCodeSink pairingCodes)
      : rooms_(rooms), signatures_(signatures), pairingCodes_(std::move(pairingCodes)) {}

  std::optional<ServerAnswer> handle(const ServerRequest& request, const Route& route);

 private:
  ServerAnswer createRoom(const ServerRequest& request, std::int64_t now);
  ServerAnswer pairingRequest(const ServerRequest& request, const Route& route, std::int64_t now);
  ServerAnswer turnCredentials(const ServerRequest& request, const std::string& sessionId, std::int64_t now);
  // The signing device (see Directory::signingDevice), still trusted.
  ValueMap signingHost(const ServerRequest& request, std::int64_t now);

  Rooms& rooms_;
  SignatureChecker& signatures_;
  PairingCodeSink pairingCodes_;
};

}  // namespace orvane::devserver
