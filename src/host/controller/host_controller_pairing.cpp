// The pairing steps a start relies on: the room's identity checks, the
// best-effort revocation of a pairing a failed start had created and
// clearing the stored pairing.
#include "core/errors.h"
#include "host/controller/host_controller.h"

namespace orvane::host {

// Throws a StateError at the first mismatch and changes no state. The order matters: a wrong local
// key is refused even when the room requires no identity, and a credential that requires identity
// rejects a ticket that does not, before such a ticket may pass.
void HostController::validateRoomIdentity(const session::RoomTicket& ticket,
                                          const std::optional<session::PairingCredential>& credential) const {
  const std::string& localKey = identity_.publicKey();
  if (ticket.localPublicKey() && *ticket.localPublicKey() != localKey) {
    throw StateError("The control server returned the wrong computer identity");
  }
  if (credential && credential->identityRequired() && !ticket.identityRequired()) {
    throw StateError("The control server tried to disable device verification");
  }
  if (!ticket.identityRequired()) return;
  // An empty optional never equals a string, so a missing local key fails here although the first
  // check let it through.
  if (ticket.localPublicKey() != localKey || !ticket.peerDeviceId() ||
      !session::DeviceIdentity::isValidPublicKey(ticket.peerPublicKey())) {
    throw StateError("Verified room identity is incomplete");
  }
  // Only fields the credential already holds are compared, so a phone not yet known can pass but a
  // known one cannot change.
  if (credential && ((credential->peerDeviceId() && credential->peerDeviceId() != ticket.peerDeviceId()) ||
                     (credential->peerPublicKey() && credential->peerPublicKey() != ticket.peerPublicKey()))) {
    throw StateError("The paired phone identity changed");
  }
}

Future<void> HostController::revokePairingBestEffort(Self self, session::PairingCredential pairing) {
  if (!self->state_.loadedDeviceId) co_return;
  std::shared_ptr<session::ControlPlaneClient> client;
  // Creating the client may throw too, so it is inside the try and client can still be null at the
  // close.
  try {
    client = self->controlPlaneClient();
    co_await client->revokePairing(*self->state_.loadedDeviceId, std::move(pairing));
  } catch (...) {
  }
  if (client) client->close();
}

Future<void> HostController::clearPersistedPairing(Self self) {
  auto& state = self->state_;
  // An account lease is dropped from memory without touching the keychain, since adoption persists
  // only pairings of other models.
  if (state.pairing && state.pairing->sessionModel() == session::SessionModel::accountV1) {
    self->clearAccountLeaseInMemory();
    co_return;
  }
  state.pairing.reset();
  state.pairingSafetyCode.reset();
  state.rotationJournalClear = false;
  co_await self->keychain_.clear();
}

}  // namespace orvane::host
