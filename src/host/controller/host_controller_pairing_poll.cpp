// A pending pairing: the 1-second poll and what each answer does, the
// user's approval and rejection, the adoption of a confirmed pairing (and
// the activation of the standby it leads to), forgetting the phone, and the
// link and names the pairing card shows.
#include "core/async/spawn.h"
#include "core/errors.h"
#include "core/percent_encoding.h"
#include "host/controller/host_controller.h"
#include "host/controller/host_error_texts.h"
#include "host/controller/host_failure_diagnostics.h"
#include "host/controller/host_texts_lifecycle.h"
#include "session/control_plane/control_plane_exception.h"
#include "session/environment/device_display_name.h"
#include "session/webrtc/build_webrtc_configuration.h"

namespace orvane::host {
namespace {

bool isAccountModel(const std::optional<session::PairingCredential>& credential) {
  return credential && credential->sessionModel() == session::SessionModel::accountV1;
}

ValueMap withStage(ValueMap fields, const std::string& stage) {
  fields.set("stage", Value(stage));
  return fields;
}

}  // namespace

// A missing key counts as a match. Callers that need the key to be present must check that
// themselves, as validatePairingIdentity does once identity is required.
bool HostController::localIdentityMatches(const std::optional<std::string>& publicKey) const {
  return !publicKey || *publicKey == identity_.publicKey();
}

// Throws a StateError if the credential does not fit this computer or lacks required identity
// data. It changes no state, so callers can run it before they adopt or send anything.
void HostController::validatePairingIdentity(const session::PairingCredential& credential) const {
  if (!localIdentityMatches(credential.localPublicKey())) {
    throw StateError("The saved computer identity no longer matches this app");
  }
  // With bootstrapUsesHostKey set, a credential may name a phone only if it also requires
  // identity. For example, peerDeviceId "phone-7" with identityRequired false throws here, while
  // the same credential without a phone passes.
  if (state_.bootstrapUsesHostKey && credential.peerDeviceId() && !credential.identityRequired()) {
    throw StateError("The control server tried to disable device verification");
  }
  if (!credential.identityRequired()) return;
  if (credential.localPublicKey() != identity_.publicKey() || !credential.peerDeviceId() ||
      !session::DeviceIdentity::isValidPublicKey(credential.peerPublicKey())) {
    throw StateError("The paired phone identity is incomplete");
  }
}

Future<void> HostController::configureSessionPeerIdentity(Self self, session::PairingCredential credential) {
  if (!credential.identityRequired()) co_return;
  // The check must come first: it guarantees that the two optionals dereferenced below hold
  // values.
  self->validatePairingIdentity(credential);
  if (self->session_) {
    co_await self->session_->configurePeerIdentity(*credential.peerDeviceId(), *credential.peerPublicKey());
  }
}

// The code needs both public keys. If one is missing, the old code is cleared so that the code of
// an earlier pairing does not stay on display.
Future<void> HostController::updatePairingSafetyCode(Self self, session::PairingCredential credential) {
  if (credential.localPublicKey() && credential.peerPublicKey()) {
    self->state_.pairingSafetyCode = co_await session::DeviceIdentity::pairingSafetyCode(
        *credential.peerPublicKey(), *credential.localPublicKey(), credential.pairingId());
  } else {
    self->state_.pairingSafetyCode.reset();
  }
}

// Polls once at once and then every second, skipping a tick while a poll is still in flight so
// that polls do not overlap. The callback holds only a weak pointer, so the timer does not keep
// the controller alive.
void HostController::startPairingRefreshTimer() {
  std::weak_ptr<HostController> weak = weak_from_this();
  pairingRefreshTimer_ = Timer::periodic(std::chrono::seconds(1), [weak] {
    auto controller = weak.lock();
    if (controller && !controller->state_.pairingRefreshInFlight) spawn(refreshPairingStatusSteps(controller));
  });
  if (!state_.pairingRefreshInFlight) spawn(refreshPairingStatusSteps(shared_from_this()));
}

Future<void> HostController::refreshPairingStatus() { return refreshPairingStatusSteps(shared_from_this()); }

Future<void> HostController::refreshPairingStatusSteps(Self self) {
  auto& state = self->state_;
  if (!state.pendingPairing || !state.loadedDeviceId) co_return;
  // The pairing, session and generation are copied before the first suspension, because the
  // controller's state can change while the request is under way.
  const session::PairingCredential pending = *state.pendingPairing;
  const auto session = self->session_;
  const std::int64_t generation = state.captureGeneration;
  state.pairingRefreshInFlight = true;
  std::shared_ptr<session::ControlPlaneClient> client;
  std::exception_ptr failure;
  // Names the step for the diagnostics and also steers the failure handling: only a failure in
  // "fetch-status" may lead into the standby's recovery by retry.
  std::string stage = "fetch-status";
  // Tells whether the answer still belongs to the situation it was asked for. If the controller
  // was disposed, or the generation, session or pending pairing changed, the answer is dropped
  // without an error.
  auto current = [self, session, generation, id = pending.pairingId()] {
    return !self->state_.disposed && self->state_.captureGeneration == generation && self->session_ == session &&
           self->state_.pendingPairing && self->state_.pendingPairing->pairingId() == id;
  };
  try {
    client = self->controlPlaneClient();
    const auto status = co_await client->getPairing(*state.loadedDeviceId, pending);
    if (current()) {
      stage = "merge-status";
      const auto merged = pending.withStatus(status);
      stage = "validate-pairing";
      self->validatePairingIdentity(merged);
      // An answer that the phone is still awaited ends a run of unknown failures, so the count
      // towards giving up begins again at zero.
      if (merged.phase() == session::PairingPhase::waitingForPhone) state.consecutiveUnknownFailures = 0;
      if (merged.phase() == session::PairingPhase::confirmed) {
        stage = "adopt-confirmed";
        co_await adoptConfirmedPairing(self, merged, client);
        self->notify();
      } else {
        state.pendingPairing = merged;
        stage = "update-safety-code";
        co_await updatePairingSafetyCode(self, merged);
        stage = "configure-peer";
        co_await configureSessionPeerIdentity(self, merged);
        const auto phase = merged.phase();
        if (phase == session::PairingPhase::expired || phase == session::PairingPhase::revoked) {
          self->pairingRefreshTimer_.cancel();
          // An expired account lease in standby is routine and leads to a fresh room without a
          // text. The recovery is spawned, so this poll can finish and clear its in-flight flag
          // without waiting for it. A revoked pairing, or an expired one outside the standby,
          // shows a text instead.
          if (phase == session::PairingPhase::expired && state.inAccountStandby &&
              merged.sessionModel() == session::SessionModel::accountV1 && self->session_) {
            state.error.reset();
            spawn(recoverRemoteAccess(self, self->session_));
          } else {
            state.error = phase == session::PairingPhase::expired
                              ? "The pairing code expired. Stop sharing and try again."
                              : "This pairing request was cancelled.";
          }
        }
        self->notify();
      }
    }
  } catch (...) {
    // A catch handler cannot co_await, so the error is kept and handled after the cleanup.
    failure = std::current_exception();
  }
  if (client) client->close();
  // Cleared on success and failure alike, and before the handler runs; if it stayed set, the timer
  // would skip every later tick.
  state.pairingRefreshInFlight = false;
  if (failure) co_await handlePairingPollFailure(self, failure, stage, session, generation, pending.pairingId());
}

// Decides what a failed poll leads to: ignoring it, polling on, recovering into a fresh standby
// room, or stopping with an error text.
Future<void> HostController::handlePairingPollFailure(Self self, std::exception_ptr error, std::string stage,
                                                      std::shared_ptr<session::WebRtcSession> session,
                                                      std::int64_t captureGeneration, std::string pairingId) {
  auto& state = self->state_;
  const bool sameSession = !state.disposed && self->session_ == session;
  // A failed fetch counts only while the same pairing is still pending. The later stages may
  // already have moved it from pendingPairing to pairing, so for them it is enough that the
  // session is the same.
  if (stage == "fetch-status") {
    if (!sameSession || state.captureGeneration != captureGeneration || !state.pendingPairing ||
        state.pendingPairing->pairingId() != pairingId) {
      co_return;
    }
  } else if (!sameSession) {
    co_return;
  }
  self->record("pairing-status-failed", withStage(hostPairingFailureDiagnostics(error), stage));
  const bool standbyLease = stage == "fetch-status" && state.inAccountStandby &&
                            isAccountModel(state.pendingPairing) && self->session_;
  std::optional<std::string> code;
  bool controlPlane = false;
  // The stored error is rethrown only to learn its type and code; nothing leaves this block.
  try {
    std::rethrow_exception(error);
  } catch (const session::ControlPlaneException& failure) {
    controlPlane = true;
    code = failure.code();
  } catch (...) {
  }
  // These codes mean the pairing no longer exists, so polling on is pointless. A standby gets a
  // new room silently, while other pairings show a text.
  if (controlPlane && code && (*code == "pairing_not_found" || *code == "expired")) {
    self->pairingRefreshTimer_.cancel();
    if (standbyLease) {
      state.error.reset();
      co_await recoverRemoteAccess(self, self->session_);
    } else {
      state.error = "This pairing request is no longer available.";
      self->notify();
    }
    co_return;
  }
  // Other refusals by the control server leave the timer as it is. After a fetch answered with
  // 500, for instance, the next one-second tick simply asks again.
  if (controlPlane) co_return;
  // Only a fetch failure in an account standby can recover here. An error from the activation,
  // such as a changed access mode, arrives with stage "adopt-confirmed" and so falls through to
  // the stop below.
  if (standbyLease && self->shouldRetryRemoteAccessFailure(error)) {
    co_await recoverRemoteAccess(self, self->session_);
    co_return;
  }
  self->pairingRefreshTimer_.cancel();
  state.error = readableError(error);
  co_await stopHostingSteps(self, true);
  self->notify();
}

// Turns a confirmed credential into the current pairing; the poll, the user's approval and a
// recovered bootstrap all come through here. The caller owns the client and closes it. A failure
// is recorded with the step reached and then rethrown, so the poll records it a second time under
// its own stage.
Future<void> HostController::adoptConfirmedPairing(Self self, session::PairingCredential credential,
                                                   std::shared_ptr<session::ControlPlaneClient> client) {
  auto& state = self->state_;
  std::string stage = "validate";
  std::exception_ptr failure;
  try {
    self->validatePairingIdentity(credential);
    const bool accountModel = credential.sessionModel() == session::SessionModel::accountV1;
    // Without the screen recording permission the lease is not adopted, but this is no error. The
    // pending pairing and the timer stay untouched, so a later poll can adopt it once the
    // permission is granted.
    if (state.inAccountStandby && accountModel && state.permissions.screenRecording != HostPermissionState::granted) {
      co_return;
    }
    stage = "configure-peer";
    co_await configureSessionPeerIdentity(self, credential);
    // Written before the state below changes, so a failed keychain write leaves the pairing
    // pending. Account leases are not stored.
    if (!accountModel) {
      stage = "persist-pairing";
      co_await self->keychain_.persist(credential);
    }
    // From here on the pairing counts as adopted and the poll is over. A failure in the steps that
    // follow does not bring the pending pairing back.
    state.pairing = credential;
    state.rotationJournalClear = false;
    state.pendingPairing.reset();
    state.bootstrapUsesHostKey = false;
    self->pairingRefreshTimer_.cancel();
    stage = "update-safety-code";
    co_await updatePairingSafetyCode(self, credential);
    state.error.reset();
    if (accountModel) {
      stage = "activate-account";
      co_await activateConfirmedAccountStandby(self, credential, client);
    } else {
      stage = "rotate-credential";
      if (self->credentialRefresher_) co_await self->credentialRefresher_->refreshNow();
      co_await rotatePairingCredentialBestEffort(self, client);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    self->record("pairing-adoption-failed", withStage(hostPairingFailureDiagnostics(failure), stage));
    std::rethrow_exception(failure);
  }
}

Future<void> HostController::adoptRecoveredBootstrapPairing(Self self, session::PairingCredential credential) {
  // The reference into the state is used only before the first co_await, because the adoption
  // resets pendingPairing. If the id, session, lease revision or token differs, the pending
  // pairing has moved on and the credential is ignored.
  const auto& pending = self->state_.pendingPairing;
  if (!pending || pending->pairingId() != credential.pairingId() || pending->sessionId() != credential.sessionId() ||
      pending->leaseRevision() != credential.leaseRevision() || pending->accessToken() != credential.accessToken()) {
    co_return;
  }
  auto client = self->controlPlaneClient();
  std::exception_ptr failure;
  try {
    co_await adoptConfirmedPairing(self, credential, client);
  } catch (...) {
    failure = std::current_exception();
  }
  client->close();
  if (failure) std::rethrow_exception(failure);
}

// The standby's session turns into a full one once its lease is confirmed:
// fresh credentials with ICE servers, the control queue, the peer connection.
Future<void> HostController::activateConfirmedAccountStandby(Self self, session::PairingCredential credential,
                                                             std::shared_ptr<session::ControlPlaneClient> client) {
  auto& state = self->state_;
  const auto session = self->session_;
  // The activation needs a live account session that is still in standby, with its ticket.
  // Anything else means the standby changed since the lease was confirmed, which is an error
  // rather than a quiet return.
  if (!session || !state.ticket || !state.loadedDeviceId || !state.inAccountStandby ||
      state.ticket->sessionModel() != session::SessionModel::accountV1 ||
      credential.sessionModel() != session::SessionModel::accountV1) {
    throw StateError(kStandbyChangedText);
  }
  // The ticket takes up the confirmed lease first, because the credential request below is made
  // with it and its access mode is what the answer is compared against.
  state.ticket = state.ticket->withAccountLease(credential);
  const std::int64_t generation = state.captureGeneration;
  // Asked again after each suspension that more work follows, since a stop, a lost permission or a
  // new session may come in between. A false answer ends the activation quietly. The last two
  // conditions ensure that the ticket still carries the session id recorded for this very session.
  auto allowed = [self, session, generation] {
    const auto& current = self->state_;
    return !current.disposed && current.remoteAccessEnabled &&
           current.permissions.screenRecording == HostPermissionState::granted && self->captureAllowed(generation) &&
           self->session_ == session && current.ticket && self->sessionRoom_.first.lock() == session &&
           current.ticket->sessionId() == self->sessionRoom_.second;
  };
  if (!allowed()) co_return;
  const auto credentials = co_await client->refreshSessionCredentials(*state.loadedDeviceId, *state.ticket);
  if (!allowed()) co_return;
  // The credentials must grant what the lease granted. A full-access lease answered with view-only
  // credentials throws here, before a peer connection is started.
  if (credentials.accessMode() != state.ticket->accessMode()) {
    throw ProtocolFormatException("The account session activation mode changed unexpectedly");
  }
  state.ticket = state.ticket->withSessionCredentials(credentials);
  const std::int64_t sessionGeneration = ++state.sessionGeneration;
  self->renewControlRouting(session, sessionGeneration, false);
  std::weak_ptr<HostController> weak = self;
  std::weak_ptr<session::WebRtcSession> weakSession = session;
  // The old subscription and flag are dropped and the new listener is in place before start(), so
  // an early ready signal is not missed. The callbacks hold weak pointers and thus keep neither
  // the controller nor the session alive.
  self->dataChannelReadySubscription_.cancel();
  state.dataChannelReady = false;
  self->dataChannelReadySubscription_ = session->dataChannelReady().listen([weak, weakSession](const bool& ready) {
    auto controller = weak.lock();
    auto target = weakSession.lock();
    if (controller && target) spawn(handleDataChannelReady(controller, target, ready));
  });
  self->diagnosticsSubscription_.cancel();
  self->diagnosticsSubscription_ =
      session->diagnostics().listen([weak, weakSession](const session::ConnectionDiagnostics& sample) {
        auto controller = weak.lock();
        // A sample from a session that has since been replaced must not overwrite the current
        // diagnostics.
        if (!controller || controller->session_ != weakSession.lock()) return;
        controller->state_.diagnostics = sample;
        controller->notify();
      });
  // The previous refresher is closed before it is replaced, and the new one begins with the ticket
  // that already carries the fresh credentials.
  if (self->credentialRefresher_) self->credentialRefresher_->close();
  self->credentialRefresher_ = self->newCredentialRefresher(session, *state.ticket);
  self->credentialRefresher_->start();
  // The ICE servers must be set before start(), so that the connection it sets up can use them.
  co_await session->updateIceServers(session::resolveBuildIceServers(credentials.iceServers()), false);
  if (!allowed()) co_return;
  // Both flags are cleared before start() suspends, so code that runs meanwhile no longer takes
  // this session for a standby.
  state.inAccountStandby = false;
  state.standbyLocked = false;
  co_await session->start();
  if (!allowed()) co_return;
  self->showCapturePreview();
  if (self->captureActive()) self->startSourceRefreshTimer();
  state.error.reset();
  self->notify();
}

Future<void> HostController::confirmPendingPairing() {
  if (!state_.pendingPairing || !state_.loadedDeviceId) return makeReadyFuture();
  auto self = shared_from_this();
  // The credential is copied now, so the approval applies to the pairing that was pending at the
  // call even if the poll replaces it before the operation runs.
  auto pending = *state_.pendingPairing;
  Operation operation = [self, pending] { return confirmSteps(self, pending); };
  return runBusy(std::move(operation));
}

Future<void> HostController::confirmSteps(Self self, session::PairingCredential pending) {
  // Identity is checked and handed to the session before the server is told, so a credential that
  // fails the check is never confirmed.
  self->validatePairingIdentity(pending);
  co_await configureSessionPeerIdentity(self, pending);
  auto client = self->controlPlaneClient();
  std::exception_ptr failure;
  try {
    const auto status = co_await client->confirmPairing(*self->state_.loadedDeviceId, pending);
    co_await adoptConfirmedPairing(self, pending.withStatus(status), client);
  } catch (...) {
    failure = std::current_exception();
  }
  client->close();
  if (failure) std::rethrow_exception(failure);
}

Future<void> HostController::rejectPendingPairing() {
  if (!state_.pendingPairing || !state_.loadedDeviceId) return makeReadyFuture();
  auto self = shared_from_this();
  auto pending = *state_.pendingPairing;
  Operation operation = [self, pending] { return rejectSteps(self, pending); };
  return runBusy(std::move(operation));
}

Future<void> HostController::rejectSteps(Self self, session::PairingCredential pending) {
  auto client = self->controlPlaneClient();
  std::exception_ptr failure;
  try {
    co_await client->revokePairing(*self->state_.loadedDeviceId, pending);
  } catch (...) {
    failure = std::current_exception();
  }
  client->close();
  // Rethrown before the local state is cleared: if the server could not be told, the pairing stays
  // pending and the rejection can be repeated.
  if (failure) std::rethrow_exception(failure);
  self->state_.pendingPairing.reset();
  self->state_.bootstrapUsesHostKey = false;
  self->state_.pairingSafetyCode.reset();
  co_await stopHostingSteps(self, true);
}

Future<void> HostController::forgetPairedClient() {
  if (!state_.pairing || !state_.loadedDeviceId) return makeReadyFuture();
  auto self = shared_from_this();
  auto pairing = *state_.pairing;
  Operation operation = [self, pairing] { return forgetSteps(self, pairing); };
  return runBusy(std::move(operation));
}

Future<void> HostController::forgetSteps(Self self, session::PairingCredential pairing) {
  auto client = self->controlPlaneClient();
  std::exception_ptr failure;
  try {
    co_await client->revokePairing(*self->state_.loadedDeviceId, pairing);
  } catch (const session::ControlPlaneException& refusal) {
    const auto& code = refusal.code();
    // These codes say the pairing is already gone at the server, which is the wanted result, so
    // they count as success.
    if (!code || (*code != "pairing_not_found" && *code != "revoked" && *code != "expired")) {
      failure = std::current_exception();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  client->close();
  // Hosting stops even if the revocation failed. The stored pairing is cleared only after the
  // rethrow below, so a failed attempt keeps it and can be repeated.
  co_await stopHostingSteps(self, true);
  if (failure) std::rethrow_exception(failure);
  co_await clearPersistedPairing(self);
  self->state_.error.reset();
}

// Gives a link only while the pending pairing waits for the phone and both the ticket and the
// identity are loaded; otherwise the result is empty.
std::optional<std::string> HostController::pairingUri() const {
  if (!state_.ticket || !loadedIdentity_ || !state_.pendingPairing ||
      state_.pendingPairing->phase() != session::PairingPhase::waitingForPhone) {
    return std::nullopt;
  }
  std::string origin = controlServer_;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  std::string uri = "pellidor://pair?code=" + encodeUriComponent(state_.ticket->pairingCode()) +
                    "&server=" + encodeUriComponent(origin);
  const auto& roomPairing = state_.ticket->pairing();
  // The host key goes into the link only if the room's own pairing names this computer's key; a
  // missing or different key leaves the plain link.
  if (roomPairing && roomPairing->localPublicKey() == identity_.publicKey()) {
    uri += "&version=1&hostKey=" + encodeUriComponent(identity_.publicKey());
  }
  return uri;
}

std::string HostController::pairedClientLabel() const {
  return session::resolveDeviceDisplayName(pairedPeerDeviceName(), "Your phone");
}

}  // namespace orvane::host
