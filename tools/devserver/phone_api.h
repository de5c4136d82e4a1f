// The phone simulator's side of the control server (this tool's own design,
// described in README.md): join a standby room with a pairing code or link,
// confirm the pairing's lease, read the room (with a fresh socket ticket),
// and approve a Mac enrollment for the phone's account.
#pragma once

#include <optional>

#include "account_api.h"
#include "rooms.h"

namespace orvane::devserver {

class PhoneApi {
 public:
  PhoneApi(Rooms& rooms, AccountApi& accounts, SignatureChecker& signatures)
      : rooms_(rooms), accounts_(accounts), signatures_(signatures) {}

  std::optional<ServerAnswer> handle(const ServerRequest& request, const Route& route);

 private:
  ServerAnswer join(const ServerRequest& request, std::int64_t now);
  // The pairing the phone's signed request with its pairing token acts on.
  ValueMap phonePairing(const ServerRequest& request, const std::string& pairingId, std::int64_t now);
  // The pairing, its room and a new socket ticket for the phone.
  ValueMap roomView(const ValueMap& pairing, std::optional<std::string> pairingToken);

  Rooms& rooms_;
  AccountApi& accounts_;
  SignatureChecker& signatures_;
};

}  // namespace orvane::devserver
