// The account standby (a room with signaling only, waiting for the account
// lease) and the controller's reactions to what a running session reports:
// its status, its close, the end of its authorisation, its data channel.
#include "core/async/loop.h"
#include "core/async/spawn.h"
#include "core/async/timeout.h"
#include "core/errors.h"
#include "host/controller/host_controller.h"
#include "host/controller/host_error_texts.h"
#include "host/controller/host_failure_diagnostics.h"
#include "host/controller/host_texts_lifecycle.h"

namespace orvane::host {
namespace {

// Completes after the work, ignoring its failure.
Future<void> settle(Future<void> work) {
  try {
    co_await work;
  } catch (...) {
  }
}

}  // namespace

// The step is wrapped as an Operation so that runRemoteAccessStart decides how it runs. The lambda
// is a plain function that passes its captures into the coroutine's own parameters, so the running
// step does not depend on the lambda staying alive.
Future<void> HostController::startLockedAccountStandby(Self self, std::int64_t generation, bool resuming) {
  Operation operation = [self, generation, resuming] { return standbyStep(self, generation, resuming); };
  co_await runRemoteAccessStart(self, std::move(operation));
}

// Opens a signaling-only room and makes its session the current one. The method suspends several
// times, and a stop or a newer start can slip in at those points, so the generation is checked
// again before state is changed further.
Future<void> HostController::standbyStep(Self self, std::int64_t generation, bool resuming) {
  auto& state = self->state_;
  self->requireCaptureAllowed(generation);
  // A resumed standby relies on remote access being enabled already, while a fresh one has to
  // enable it first and ends quietly when that returns false.
  if (!resuming) {
    if (!co_await enableHostRemoteAccess(self, generation)) co_return;
  }
  // The generation may have moved during the await above. A fresh start then spawns the remote
  // access update instead of awaiting it, so the interruption is thrown at once.
  if (!self->captureAllowed(generation)) {
    if (!resuming) spawn(setHostRemoteAccessBestEffort(self));
    throw CaptureInterrupted{};
  }
  if (resuming && !state.remoteAccessEnabled) throw CaptureInterrupted{};
  // From here the attempt goes by its own number: called with generation 7 and no change since,
  // entry becomes 8, and the later checks are made against 8.
  const std::int64_t entry = ++state.captureGeneration;
  state.remoteAccessEnabled = true;
  state.standbyLocked = true;
  state.inAccountStandby = false;
  // A resumed standby keeps the failure count and the delay index, so a series of failing
  // recoveries does not start again from the first delay.
  if (!resuming) {
    state.consecutiveUnknownFailures = 0;
    state.recoveryDelayIndex = 0;
    self->recoveryTimer_.cancel();
  }
  state.ticket.reset();
  state.pendingPairing.reset();
  state.selectedSource.reset();
  state.bootstrapUsesHostKey = false;
  self->clearPreview();
  self->notify();
  // Both calls are made before either is awaited. The capture stop is not wrapped in settle, so if
  // it fails the attempt ends here, before a room has been created.
  auto release = self->releaseRemoteInputBestEffort();
  auto stop = self->capture_ ? self->capture_->stopCapture() : makeReadyFuture();
  co_await release;
  co_await stop;
  self->requireRemoteAccessStartCurrent(entry);

  auto client = self->controlPlaneClient();
  std::optional<session::RoomTicket> room;
  std::exception_ptr roomFailure;
  try {
    // Read before the rotation, which can change state.pairing. If the pairing is still there but
    // no credential came back, the start fails; if the pairing has gone meanwhile, an unpaired
    // room is created instead.
    const bool hadPairing = state.pairing.has_value();
    auto rotated = co_await rotatePairingCredentialBestEffort(self, client);
    if (hadPairing && state.pairing && !rotated) throw StateError(kPairingRecoveryInProgressText);
    if (!state.pairing) {
      room = co_await client->createRoom(*state.loadedDeviceId, state.localDeviceName);
    } else {
      room = co_await client->createPairedRoom(*state.loadedDeviceId, state.localDeviceName, *rotated);
    }
  } catch (...) {
    // The failure is kept rather than thrown on, so that the client is closed on success and on
    // failure alike. The generation check also waits until after the close for that reason.
    roomFailure = std::current_exception();
  }
  client->close();
  if (roomFailure) std::rethrow_exception(roomFailure);
  self->requireRemoteAccessStartCurrent(entry);
  const session::RoomTicket ticket = *room;
  // The ticket is checked against the stored pairing when there is one, otherwise against the
  // pairing it brought itself. This comes before anything from the ticket is written to the state.
  self->validateRoomIdentity(ticket, state.pairing ? state.pairing : ticket.pairing());
  self->configureStandbyPairing(ticket);

  // Needs configureStandbyPairing to have run, because that sets the bootstrapUsesHostKey flag
  // read here.
  auto session = self->buildSession(ticket, {}, ticket.identityRequired() || state.bootstrapUsesHostKey);
  state.ticket = ticket;
  // The session is published before it connects, since handleSessionStatus drops reports from a
  // session that is not session_. Setting it later would lose the reports that arrive during
  // connectSignaling.
  self->session_ = session;
  state.inAccountStandby = true;
  state.standbyLocked = false;
  std::exception_ptr failure;
  try {
    // The controller owns the subscription, so strong pointers in the listener would keep the
    // controller and the session alive through their own callback.
    std::weak_ptr<HostController> weak = self;
    std::weak_ptr<session::WebRtcSession> weakSession = session;
    self->statusSubscription_ = session->statuses().listen([weak, weakSession](const session::SessionStatus& status) {
      auto controller = weak.lock();
      auto target = weakSession.lock();
      if (controller && target) {
        // The standby flag is read at the time of the report, not of the subscription. The same
        // listener therefore starts to record and to act on failures once inAccountStandby turns
        // false.
        controller->handleSessionStatus(target, status, !controller->state_.inAccountStandby);
      }
    });
    co_await session->connectSignaling();
    self->requireRemoteAccessStartCurrent(entry);
    if (self->session_ == session) {
      // Adoption may change pendingPairing, so it is read again below. If a confirmed pairing is
      // still pending after it, the error and notice texts are left standing.
      if (state.pendingPairing && state.pendingPairing->phase() == session::PairingPhase::confirmed) {
        co_await adoptRecoveredBootstrapPairing(self, *state.pendingPairing);
      }
      if (state.pendingPairing) self->startPairingRefreshTimer();
      if (!state.pendingPairing || state.pendingPairing->phase() != session::PairingPhase::confirmed) {
        state.error.reset();
        if (!resuming) state.notice.reset();
      }
      self->notify();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The cleanup sits outside the handler because co_await is not allowed inside a catch block. It
  // is skipped when another session has taken over session_, whose state must not be touched.
  if (failure) {
    if (self->session_ == session) {
      // Cleared before the close, so that a closed report from this session is ignored and starts
      // no second cleanup. The close goes through settle so that its own failure cannot hide the
      // one rethrown below.
      self->session_ = nullptr;
      state.ticket.reset();
      state.inAccountStandby = false;
      self->statusSubscription_.cancel();
      co_await settle(session->close(session::SessionCloseReason::local, false));
    }
    std::rethrow_exception(failure);
  }
}

void HostController::configureStandbyPairing(const session::RoomTicket& ticket) {
  // For another session model the pending pairing and the host key flag keep the empty values that
  // standbyStep gave them.
  if (ticket.sessionModel() != session::SessionModel::accountV1) return;
  state_.pendingPairing = ticket.pairing();
  // True when the ticket's pairing carries this host's own public key. The order of the tests
  // guards the dereference: a ticket without a pairing, or a pairing without a local key, gives
  // false.
  state_.bootstrapUsesHostKey = ticket.pairing() && ticket.pairing()->localPublicKey() &&
                                *ticket.pairing()->localPublicKey() == identity_.publicKey();
}

// Drops account pairings and leaves those of other session models in place. The safety code, the
// journal flag and the host key flag are cleared whatever the model. Nothing is awaited or written
// to storage here.
void HostController::clearAccountLeaseInMemory() {
  if (state_.pairing && state_.pairing->sessionModel() == session::SessionModel::accountV1) state_.pairing.reset();
  if (state_.pendingPairing && state_.pendingPairing->sessionModel() == session::SessionModel::accountV1) {
    state_.pendingPairing.reset();
  }
  state_.pairingSafetyCode.reset();
  state_.rotationJournalClear = false;
  state_.bootstrapUsesHostKey = false;
}

// Applies one status report of the current session. With recordAndAct false, as in standby, the
// state is still updated, but a failure starts no immediate recovery and is left to the grace
// timer below.
void HostController::handleSessionStatus(const std::shared_ptr<session::WebRtcSession>& session,
                                         const session::SessionStatus& status, bool recordAndAct) {
  if (state_.disposed || session != session_) return;
  if (recordAndAct) {
    ValueMap fields{{"phase", Value(session::toString(status.phase))}};
    if (status.closeReason) fields.set("closeReason", Value(session::toString(*status.closeReason)));
    record("session-status", fields);
  }
  // The phone can no longer let go of what it holds while its connection
  // is down: it is let go of at once.
  const bool interrupted =
      status.phase == session::SessionPhase::reconnecting || status.phase == session::SessionPhase::failed;
  // Compared with the previous phase, so this must come before the assignment below. A repeated
  // reconnecting report releases the input once, while going from reconnecting to failed releases
  // it again.
  if (interrupted && state_.sessionStatus.phase != status.phase) {
    spawn(releaseRemoteInputBestEffort(), [](std::exception_ptr) {});
  }
  state_.sessionStatus = status;
  // A working connection ends the run of failures, so the next recovery starts again from the
  // first delay.
  if (status.phase == session::SessionPhase::connected) {
    state_.recoveryDelayIndex = 0;
    state_.consecutiveUnknownFailures = 0;
    spawn(sendControlAvailability(), [](std::exception_ptr) {});
  }
  if (status.phase == session::SessionPhase::failed && recordAndAct) {
    state_.error = hostSessionFailureMessage(status.message);
    // Posted so that this status callback returns before the recovery runs, as the recovery may
    // replace the very session that is reporting.
    Loop::current().postLater(
        [self = shared_from_this(), session] { spawn(recoverRemoteAccess(self, session)); });
  }
  if (state_.inAccountStandby) {
    if (status.phase == session::SessionPhase::reconnecting || status.phase == session::SessionPhase::failed) {
      // The grace period counts from the first interruption: reconnecting followed by failed
      // leaves the running timer alone. A report of another phase, closed included, cancels it.
      if (!standbyReconnectTimer_.isActive()) {
        std::weak_ptr<HostController> weak = weak_from_this();
        std::weak_ptr<session::WebRtcSession> weakSession = session;
        standbyReconnectTimer_ = Timer::oneShot(state_.standbyReconnectGrace, [weak, weakSession] {
          auto controller = weak.lock();
          auto target = weakSession.lock();
          if (controller && target) spawn(standbyReconnectFired(controller, target));
        });
      }
    } else {
      standbyReconnectTimer_.cancel();
    }
  }
  notify();
  if (status.phase == session::SessionPhase::closed) {
    // The close is handled in a later turn of the loop, after listeners have seen the closed
    // phase. handleClosedSession checks the session again, since it may have been replaced by
    // then.
    Loop::current().postLater(
        [self = shared_from_this(), session] { spawn(handleClosedSession(self, session)); });
  }
}

// Runs when the grace period is over. The timer member is emptied first, so that a new
// interruption can arm it again while this waits for the busy operation.
Future<void> HostController::standbyReconnectFired(Self self, std::shared_ptr<session::WebRtcSession> session) {
  self->standbyReconnectTimer_ = Timer();
  co_await self->waitForCurrentBusyOperation();
  // The wait can be long enough for the connection to return or the standby to end, and in those
  // cases no recovery is needed.
  if (self->state_.disposed || !self->state_.inAccountStandby || self->session_ != session ||
      session->signalingConnected()) {
    co_return;
  }
  co_await recoverRemoteAccess(self, session);
}

// Takes down what belonged to a closed session and then schedules recovery if remote access is
// still wanted. session_ is emptied before the first await, so a second call for the same session
// returns at once.
Future<void> HostController::handleClosedSession(Self self, std::shared_ptr<session::WebRtcSession> session) {
  auto& state = self->state_;
  if (state.disposed || session != self->session_) co_return;
  ValueMap fields{{"phase", Value(session::toString(session->phase()))},
                  {"networkAvailable", Value(state.networkOnline)}};
  if (state.sessionStatus.closeReason) {
    fields.set("closeReason", Value(session::toString(*state.sessionStatus.closeReason)));
  }
  self->record("handle-closed-session", fields);
  // Raising both numbers makes work that still holds an older one recognisable as outdated after
  // its next await.
  ++state.captureGeneration;
  ++state.sessionGeneration;
  self->standbyReconnectTimer_.cancel();
  self->sourceRefreshTimer_.cancel();
  self->pairingRefreshTimer_.cancel();
  if (self->credentialRefresher_) std::exchange(self->credentialRefresher_, nullptr)->close();
  state.dataChannelReady = false;
  self->session_ = nullptr;
  state.inAccountStandby = false;
  // The local pointer keeps the processor alive for the drain below, while the controller already
  // counts as having none.
  auto processor = std::exchange(self->controlProcessor_, nullptr);
  if (processor) processor->close();
  self->cancelSessionSubscriptions();
  // The drain is bounded and its failure ignored, so that the input release,
  // the capture stop and the recovery below always run.
  if (processor) {
    try {
      co_await timeout(processor->drain(), state.authorizationCleanupTimeout);
    } catch (...) {
    }
  }
  // Placed after the drain, so that input pressed by the last control messages is released too.
  co_await self->releaseRemoteInputBestEffort();
  if (self->capture_) co_await settle(self->capture_->stopCapture());
  self->clearPreview();
  state.ticket.reset();
  state.pendingPairing.reset();
  state.bootstrapUsesHostKey = false;
  // The safety code belongs to the pairing, so it outlives the session as long as a pairing is
  // stored.
  if (!state.pairing) state.pairingSafetyCode.reset();
  state.sessionStatus = session::SessionStatus{};
  state.diagnostics = session::ConnectionDiagnostics::initial();
  self->notify();
  if (!state.systemUsable()) self->clearAccountLeaseInMemory();
  // Read after the awaits above, so remote access turned off during the cleanup is respected and
  // no recovery is scheduled.
  if (state.remoteAccessEnabled && state.systemUsable()) {
    self->scheduleRemoteAccessRecovery();
  }
}

// Waits for one cleanup step within the time limit and turns a failure or a timeout into a record
// under the operation's name. One stuck step therefore does not keep the caller from the next.
Future<void> HostController::awaitAuthorizationCleanup(Self self, Future<void> work, std::string operation) {
  std::exception_ptr failure;
  try {
    co_await timeout(std::move(work), self->state_.authorizationCleanupTimeout);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    self->record("authorization-cleanup-incomplete",
                 ValueMap{{"operation", Value(operation)}, {"errorType", Value(failureTypeOf(failure))}});
  }
}

// Returns true for the first call with a given session and false for later ones. The list holds
// weak pointers, so it keeps no session alive, and a new session at a reused address is not
// mistaken for an old one.
bool HostController::claimAuthorizationEnd(const std::shared_ptr<session::WebRtcSession>& session) {
  std::erase_if(terminatedSessions_, [](const auto& handled) { return handled.expired(); });
  for (const auto& handled : terminatedSessions_) {
    if (handled.lock() == session) return false;
  }
  terminatedSessions_.push_back(session);
  return true;
}

// Handles the end of a session's authorisation in three stages: the state is detached before the
// first await, then the old resources are cleaned up within time limits, then hosting is restarted
// if the reason allows it.
Future<void> HostController::handleSessionAuthorizationTermination(
    Self self, std::shared_ptr<session::WebRtcSession> session, session::SessionAuthorizationTermination termination) {
  auto& state = self->state_;
  // The claim is tested last, so a session that is no longer current is not entered in the list.
  if (state.disposed || session != self->session_ || !self->claimAuthorizationEnd(session)) co_return;
  const bool expiredReason = termination.reason == session::SessionAuthorizationTerminationReason::expired;
  ValueMap fields{{"reason", Value(expiredReason ? "expired" : "revoked")}};
  if (termination.statusCode) fields.set("statusCode", Value(static_cast<std::int64_t>(*termination.statusCode)));
  if (termination.code) fields.set("code", Value(*termination.code));
  self->record("session-authorization-terminated", fields);

  std::string code = termination.code.value_or("");
  // The lambda takes an unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
  auto accountModel = [](const auto& item) {
    return item && item->sessionModel() == session::SessionModel::accountV1;
  };
  // Must be worked out before the ticket and the pending pairing are reset below. One account item
  // among the three is enough.
  const bool account = accountModel(state.ticket) || accountModel(state.pairing) || accountModel(state.pendingPairing);
  const bool ended = account && code == "account_session_ended";
  const bool replaced = account && code == "account_session_replaced";
  // An expiry with account_session_ended gives keepIntent true and recoverAfter false, as the
  // ended branch restarts by itself. A replaced session gives true for both. A revocation without
  // a code gives false for both, so remote access is turned off.
  const bool keepIntent = ended || replaced || expiredReason;
  const bool recoverAfter = replaced || (expiredReason && !ended);

  if (!keepIntent) state.remoteAccessEnabled = false;
  state.standbyLocked = false;
  state.recoveryDelayIndex = 0;
  self->recoveryTimer_.cancel();
  self->standbyReconnectTimer_.cancel();
  ++state.captureGeneration;
  // Kept so that the late input release below can tell whether the session generation has moved
  // on.
  const std::int64_t sessionGeneration = ++state.sessionGeneration;
  state.dataChannelReady = false;
  self->sourceRefreshTimer_.cancel();
  self->pairingRefreshTimer_.cancel();
  if (self->credentialRefresher_) std::exchange(self->credentialRefresher_, nullptr)->close();
  const bool wasStandby = state.inAccountStandby;
  self->session_ = nullptr;
  state.inAccountStandby = false;
  auto processor = std::exchange(self->controlProcessor_, nullptr);
  if (processor) processor->close();
  // Moved out of the members, so a new session can subscribe while the old subscriptions are still
  // being cancelled.
  auto subscriptions = std::make_shared<std::array<StreamSubscription, 4>>(std::array<StreamSubscription, 4>{
      std::move(self->statusSubscription_), std::move(self->controlMessageSubscription_),
      std::move(self->dataChannelReadySubscription_), std::move(self->diagnosticsSubscription_)});
  state.ticket.reset();
  state.pendingPairing.reset();
  state.bootstrapUsesHostKey = false;
  if (ended) self->clearAccountLeaseInMemory();
  if (!state.pairing) state.pairingSafetyCode.reset();
  state.sessionStatus = session::SessionStatus{};
  state.diagnostics = session::ConnectionDiagnostics::initial();
  self->clearPreview();

  std::optional<std::string> text;
  // No text is shown where the host recovers by itself: after a replacement, or when an account
  // standby expires. An expiry outside standby does show the expired text.
  if (replaced || (wasStandby && account && expiredReason && !ended)) {
    text = std::nullopt;
  } else if (ended) {
    text = kPhoneDisconnectedText;
  } else {
    text = expiredReason ? kAuthorizationExpiredText : kAuthorizationRevokedText;
  }
  state.error = text;
  self->notify();
  if (!keepIntent) spawn(setHostRemoteAccessBestEffort(self));

  auto drain = processor ? processor->drain() : makeReadyFuture();
  // The coroutine lambdas here take what they need as parameters, not captures. The closure is
  // gone at the end of the statement, whereas parameters live in the coroutine's frame.
  auto cancelSubscriptions = [](std::shared_ptr<std::array<StreamSubscription, 4>> held) -> Future<void> {
    for (auto& subscription : *held) subscription.cancel();
    co_return;
  }(subscriptions);
  auto closeSession = [](Self controller, std::shared_ptr<session::WebRtcSession> target) -> Future<void> {
    std::exception_ptr failure;
    try {
      co_await target->close(session::SessionCloseReason::local, false);
    } catch (...) {
      failure = std::current_exception();
    }
    // The close failure is recorded here and not passed on, so it is not reported a second time as
    // an incomplete session-close.
    if (failure) {
      controller->record("authorization-session-close-failed", ValueMap{{"errorType", Value(failureTypeOf(failure))}});
    }
  }(self, session);
  auto captureStop = [](Self controller) -> Future<void> {
    if (controller->capture_) co_await controller->capture_->stopCapture();
  };
  std::vector<Future<void>> first{
      awaitAuthorizationCleanup(self, std::move(cancelSubscriptions), "subscriptions"),
      awaitAuthorizationCleanup(self, self->releaseRemoteInputBestEffort(), "input-release"),
      awaitAuthorizationCleanup(self, captureStop(self), "capture-stop"),
      awaitAuthorizationCleanup(self, std::move(closeSession), "session-close"),
      awaitAuthorizationCleanup(self, drain, "control-drain")};
  for (auto& step : first) co_await step;
  // Repeated after the first round has finished or timed out, because control messages still
  // draining then could have pressed input or started capture again.
  std::vector<Future<void>> second{
      awaitAuthorizationCleanup(self, self->releaseRemoteInputBestEffort(), "final-input-release"),
      awaitAuthorizationCleanup(self, captureStop(self), "final-capture-stop")};
  for (auto& step : second) co_await step;
  // The drain may outlast its time limit, so the input is released once more when it does end. If
  // the termination left generation 5 and a newer session raised it to 6, the release is skipped
  // so as not to disturb that session.
  auto eventualRelease = [](Self controller, Future<void> drained, std::int64_t generation) -> Future<void> {
    co_await settle(drained);
    if (controller->state_.disposed || controller->state_.sessionGeneration != generation) co_return;
    co_await controller->releaseRemoteInputBestEffort();
  }(self, drain, sessionGeneration);
  spawn(awaitAuthorizationCleanup(self, std::move(eventualRelease), "eventual-input-release"));
  self->notify();

  // After an ended account session hosting is started directly, and the timed recovery steps in if
  // that leaves no session. The flags are read again because the cleanup above gave other work
  // time to change them.
  if (ended && !state.disposed && state.remoteAccessEnabled) {
    co_await startHostingSteps(self, true);
    if (!self->session_ && state.remoteAccessEnabled) self->scheduleRemoteAccessRecovery();
  } else if (recoverAfter && !state.disposed) {
    self->scheduleRemoteAccessRecovery();
  }
  self->notify();
}

// Reacts to the data channel opening or closing. On opening, the sources are listed before their
// state is sent, so the phone gets a fresh list.
Future<void> HostController::handleDataChannelReady(Self self, std::shared_ptr<session::WebRtcSession> session,
                                                    bool ready) {
  if (self->state_.disposed || session != self->session_) co_return;
  self->state_.dataChannelReady = ready;
  if (!ready) {
    // Nothing the phone holds can be let go through a closed channel.
    spawn(self->releaseRemoteInputBestEffort(), [](std::exception_ptr) {});
    // The timer goes on while capture is active, even though the channel is closed.
    if (!self->captureActive()) self->sourceRefreshTimer_.cancel();
    self->notify();
    co_return;
  }
  co_await self->waitForCurrentBusyOperation();
  // The channel may have closed again, or the session been replaced, during the wait.
  if (self->state_.disposed || session != self->session_ || !self->state_.dataChannelReady) co_return;
  self->startSourceRefreshTimer();
  // A failed listing is ignored here, so the source state and the control availability are still
  // sent.
  try {
    co_await refreshSourcesSteps(self);
  } catch (...) {
  }
  co_await sendSourceState(self);
  co_await self->sendControlAvailability();
  self->notify();
}

}  // namespace orvane::host
