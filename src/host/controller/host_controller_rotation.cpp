// The rotation of an older-model pairing's access token: one at a time,
// shared by every caller, best-effort. A rotation left pending in the
// journal answers none, which blocks starts until a later rotation
// completes or discards it.
#include "core/errors.h"
#include "host/controller/host_controller.h"
#include "session/credentials/pairing_credential_rotator.h"

namespace orvane::host {
namespace {

// The rotator's persist step: only for the pairing that is still the
// confirmed one, and only after its identities passed.
Future<void> persistRotatedCredential(std::weak_ptr<HostController> weak, PairingKeychain keychain,
                                      session::PairingCredential rotated,
                                      std::function<void(const session::PairingCredential&)> validate) {
  // The callback holds only a weak reference, so a waiting rotation does not keep the controller
  // alive through it. If the controller is gone, the throw comes before the keychain write.
  auto controller = weak.lock();
  if (!controller) throw StateError("The host controller was disposed");
  // The phone may have been forgotten or replaced while the requests ran. Writing then would store
  // a credential for a pairing the controller no longer has.
  const auto& pairing = controller->state().pairing;
  if (!pairing || pairing->pairingId() != rotated.pairingId()) {
    throw StateError("The paired phone changed during recovery");
  }
  // validate returns nothing, so only a throw from it can stop the write below.
  validate(rotated);
  co_await keychain.persist(rotated);
}

}  // namespace

// Callers that arrive while a rotation runs await the same future through rotationInFlight_; their
// own client argument is then unused. An empty result means there is no pairing to go on with, or
// that its rotation is still unresolved.
Future<std::optional<session::PairingCredential>> HostController::rotatePairingCredentialBestEffort(
    Self self, std::shared_ptr<session::ControlPlaneClient> client) {
  auto& state = self->state_;
  // With nothing to rotate, the answer is the current pairing as it stands, which may be empty.
  // The presence test comes first because the next one dereferences the pairing.
  if (!state.pairing || state.pairing->sessionModel() != session::SessionModel::legacyV1 || !state.loadedDeviceId) {
    co_return state.pairing;
  }
  // A journal that is not known to be clear forces a rotation even when none is due, so that a
  // leftover one gets settled.
  if (state.rotationJournalClear && !session::pairingCredentialRotationDue(*state.pairing)) co_return state.pairing;
  if (self->rotationInFlight_) {
    // Copied before the await, because the caller that started the rotation resets the member when
    // it ends.
    auto running = *self->rotationInFlight_;
    co_return co_await running;
  }
  auto rotation = performPairingCredentialRotation(self, std::move(client), *state.loadedDeviceId, *state.pairing);
  self->rotationInFlight_ = rotation;
  // The rotation itself never fails: its failures end in the result.
  const auto result = co_await rotation;
  // Only the rotation started here is cleared. Comparing the shared states keeps a newer rotation,
  // stored meanwhile, in place.
  if (self->rotationInFlight_ && self->rotationInFlight_->state() == rotation.state()) {
    self->rotationInFlight_.reset();
  }
  co_return result;
}

Future<std::optional<session::PairingCredential>> HostController::performPairingCredentialRotation(
    Self self, std::shared_ptr<session::ControlPlaneClient> client, std::string deviceId,
    session::PairingCredential credential) {
  // Only a client created here is closed at the end; a client passed in stays open for its caller.
  const bool ownClient = client == nullptr;
  std::optional<session::PairingCredential> outcome;
  std::exception_ptr failure;
  try {
    if (ownClient) client = self->controlPlaneClient();
    const PairingKeychain keychain = self->keychain_;
    std::weak_ptr<HostController> weak = self;
    session::PairingCredentialRotator::Callbacks callbacks;
    callbacks.prepare = client->prepareRotationFunction();
    callbacks.commit = client->commitRotationFunction();
    callbacks.readPairingStatus = [client](std::string device, session::PairingCredential pairing) {
      return client->getPairing(std::move(device), std::move(pairing));
    };
    callbacks.loadJournal = [keychain] { return keychain.loadJournal(); };
    callbacks.saveJournal = [keychain](session::PairingCredentialRotationJournal journal) {
      return keychain.saveJournal(journal);
    };
    callbacks.clearJournal = [keychain] { return keychain.clearJournal(); };
    callbacks.persistCredential = [weak, keychain](session::PairingCredential rotated) {
      return persistRotatedCredential(weak, keychain, std::move(rotated),
                                      [weak](const session::PairingCredential& checked) {
                                        // persistRotatedCredential holds a strong reference while
                                        // it calls this, so the lock succeeds and the check runs.
                                        if (auto controller = weak.lock()) controller->validatePairingIdentity(checked);
                                      });
    };
    auto rotator = session::PairingCredentialRotator::create(std::move(callbacks));
    auto rotating = rotator->rotateIfNeeded(deviceId, credential);
    const session::PairingCredential rotated = co_await rotating;
    auto& state = self->state_;
    // The pairing can also change after the persist step. The rotated credential is then not put
    // into the state, and the answer is whatever pairing is there now.
    if (!state.pairing || state.pairing->pairingId() != credential.pairingId()) {
      outcome = state.pairing;
    } else {
      // Replaced before the next await, so if that step throws, the failure branch below already
      // sees the rotated credential.
      state.pairing = rotated;
      co_await updatePairingSafetyCode(self, rotated);
      // An unreadable journal counts as not clear, which makes the next call go past the due
      // check.
      bool journalAbsent = false;
      try {
        journalAbsent = !(co_await self->keychain_.loadJournal()).has_value();
      } catch (...) {
      }
      self->state_.rotationJournalClear = journalAbsent;
      self->notify();
      outcome = rotated;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Whether a rotation of this pairing is still pending decides between
    // the current pairing and none.
    std::optional<session::PairingCredentialRotationJournal> journal;
    bool journalRead = true;
    try {
      journal = co_await self->keychain_.loadJournal();
    } catch (...) {
      journalRead = false;
    }
    auto& state = self->state_;
    state.rotationJournalClear = journalRead && !journal;
    // An unreadable journal is treated as pending. A readable one blocks only when both pairing id
    // and role match: a journal of another pairing leaves rotationJournalClear false, yet this
    // pairing is still returned.
    const bool pendingForThisPairing =
        !journalRead || (journal && journal->pairingId == credential.pairingId() && journal->role == credential.role());
    if (!pendingForThisPairing && state.pairing && state.pairing->pairingId() == credential.pairingId()) {
      outcome = state.pairing;
    }
  }
  if (ownClient && client) client->close();
  co_return outcome;
}

}  // namespace orvane::host
