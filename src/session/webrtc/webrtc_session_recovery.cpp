// Recovery: reacting to the peer connection's state, ICE restarts, resending
// an unanswered restart offer, the establishment and recovery deadlines,
// network changes and refreshed ICE servers.
#include "core/async/spawn.h"
#include "core/async/timeout.h"
#include "core/errors.h"
#include "core/text.h"
#include "session/webrtc/webrtc_session.h"

namespace orvane::session {

namespace {

// Takes the enum's text form for the recovery log; the value is not stored.
std::string_view connectionStateName(rtc::PeerConnectionState state) { return rtc::toString(state); }

// Gives what is left of a limit that began at startedAt, or the full limit when no start was
// recorded. With 45 s and a start 10 s ago it returns 35 s; with 20 s and a start 30 s ago it
// returns zero, not a negative delay, so a timer armed with it is due at once.
Duration remaining(Duration limit, std::optional<TimePoint> startedAt) {
  if (!startedAt) return limit;
  const Duration elapsed = Loop::current().now() - *startedAt;
  return std::max(Duration::zero(), limit - elapsed);
}

}  // namespace

// Asks the engine for its state and passes the reply through handlePeerConnectionState, so all
// side effects of that state happen before the caller resumes. An empty result means the handler
// was not run: either the connection was replaced meanwhile or the engine gave no state.
Task<std::optional<rtc::PeerConnectionState>> WebRtcSession::refreshPeerConnectionState() {
  auto self = shared_from_this();
  auto connection = peerConnection_;
  if (!connection) throw StateError("WebRTC is not initialized");
  // Captured before the await so that isCurrent can reject a reply belonging to a connection
  // replaced in the meantime.
  const std::uint64_t generation = peerConnectionGeneration_;
  const auto state = co_await connection->getConnectionState();
  if (!isCurrent(connection, generation) || !state) co_return std::nullopt;
  handlePeerConnectionState(*state);
  co_return state;
}

void WebRtcSession::handlePeerConnectionState(rtc::PeerConnectionState state) {
  debugRecovery("peer-connection-state", ValueMap{{"state", std::string(connectionStateName(state))},
                                                  {"everConnected", everConnected_}});
  using S = rtc::PeerConnectionState;
  switch (state) {
    case S::newState:
      break;
    case S::connecting:
      // Connecting has three meanings here: a first attempt, which gets the establishment
      // deadline; a replacement peer within its grace period, which changes the status alone; or a
      // lost connection, which starts recovery.
      peerConnected_ = false;
      health_.markInterrupted();
      stopConnectionDiagnostics();
      if (!everConnected_) {
        emit(SessionPhase::connecting, std::string(status_text::kConnecting));
        scheduleConnectionEstablishmentFailure();
      } else if (graceActive_) {
        // No ICE restart is queued during the grace period, because a replacement peer is expected
        // to pass through connecting. If it takes too long, the grace timer starts the recovery.
        emit(SessionPhase::reconnecting, std::string(status_text::kReconnecting));
      } else {
        handleConnectionInterruption();
      }
      break;
    case S::connected:
      // Ends the grace period, so a later drop of this connection goes to ordinary recovery.
      completePeerReplacementConnection();
      peerConnected_ = true;
      everConnected_ = true;
      {
        const UtcTime now = utcNow();
        health_.markConnected(now);
        // Set when still empty, so a reconnect does not push back a health record that is already
        // due.
        if (!nextHealthRecordAt_) nextHealthRecordAt_ = now + kHealthRecordGap;
      }
      // With a restart offer in progress or unanswered, a connected report does not show that the
      // restart went through. The deadline, the attempt count and the status therefore stay as
      // they are, and diagnostics alone resume.
      if (awaitingIceRestartAnswer_ || makingIceRestartOffer_) {
        startConnectionDiagnostics();
        break;
      }
      // Recovery is complete: the queued restart and the running deadline are dropped, and the
      // attempt count returns to zero so the next interruption has the full number of tries.
      iceRestartTimer_.cancel();
      connectionDeadlineTimer_.cancel();
      establishmentStartedAt_.reset();
      iceRestartAttempts_ = 0;
      startConnectionDiagnostics();
      emit(SessionPhase::connected, std::string(status_text::kConnected));
      break;
    case S::disconnected:
    case S::failed:
      completePeerReplacementConnection();
      peerConnected_ = false;
      health_.markInterrupted();
      stopConnectionDiagnostics();
      handleConnectionInterruption();
      break;
    case S::closed:
      completePeerReplacementConnection();
      // Cancelling the offer's timers here keeps its expiry from emitting a failed status after
      // the closed one.
      clearPendingIceRestartOffer();
      awaitingIceRestartAnswer_ = false;
      makingIceRestartOffer_ = false;
      peerConnected_ = false;
      health_.markClosed();
      stopConnectionDiagnostics();
      // When the session is already closed, the engine's report adds no second closed status with
      // the transport reason.
      if (!closed_) emit(SessionPhase::closed, std::string(status_text::kClosed), SessionCloseReason::transport);
      break;
  }
}

// Common entry to recovery, reached from state reports, an expired grace period and failed
// negotiations. It may run several times in one outage, for example on disconnected and then
// failed; the deadline and the restart timer already running are kept.
void WebRtcSession::handleConnectionInterruption() {
  if (closed_) return;
  emit(SessionPhase::reconnecting, std::string(status_text::kReconnecting));
  // Re-arming on each report would keep moving the deadline, and a connection that flaps would not
  // reach it.
  if (!connectionDeadlineTimer_.isActive()) armRecoveryDeadline();
  scheduleIceRestart(kFirstIceRestartDelay);
}

// Queues at most one restart. A call while one is queued leaves the earlier delay unchanged, and
// once the attempts are used up nothing more is queued.
void WebRtcSession::scheduleIceRestart(Duration delay) {
  if (closed_ || iceRestartAttempts_ >= kMaxIceRestartAttempts || iceRestartTimer_.isActive()) return;
  // A weak pointer, so a waiting timer does not keep the session alive.
  std::weak_ptr<WebRtcSession> weak = weak_from_this();
  iceRestartTimer_ = Timer::oneShot(delay, [weak] {
    auto session = weak.lock();
    if (!session) return;
    // Emptied before restartIce runs, since that method queues its own retry and
    // scheduleIceRestart refuses while this timer counts as active.
    session->iceRestartTimer_ = Timer();
    spawn(session->restartIce(), [](std::exception_ptr) {});
  });
}

// Makes one restart attempt and allows no second one beside it. An ordinary failure is not thrown
// to the caller: it becomes a queued retry or, when the attempts are used up, a failed status.
// What is rethrown is an error from the follow-up recovery step.
Task<void> WebRtcSession::restartIce() {
  auto self = shared_from_this();
  if (closed_ || rebuilding_ || iceRestartInFlight_) co_return;
  iceRestartInFlight_ = true;
  // Read before the first await, because state reports can change peerConnected_ while this
  // coroutine is suspended.
  const bool wasConnected = peerConnected_;
  std::exception_ptr failure;
  try {
    auto connection = peerConnection_;
    if (!connection) throw StateError("WebRTC is not initialized");
    const auto signalingState = co_await connection->getSignalingState();
    // A fresh offer needs a stable signaling state. If a local offer is still unanswered, that one
    // is sent again, and this path does not count as an attempt.
    if (signalingState != rtc::SignalingState::stable || makingOffer_) {
      if (!makingOffer_ && signalingState == rtc::SignalingState::haveLocalOffer) {
        const bool resent = awaitingIceRestartAnswer_
                                ? co_await resendPendingLocalOffer(connection, nullptr, false)
                                : co_await resendInitialLocalOffer(connection);
        if (resent) {
          iceRestartInFlight_ = false;
          co_return;
        }
      }
      debugRecovery("ice-restart-already-negotiating");
      iceRestartInFlight_ = false;
      co_return;
    }
    // Counted before the engine call, so a restart that fails there still uses up one of the
    // tries.
    ++iceRestartAttempts_;
    co_await connection->restartIce();
    // The session may have closed or received another peer connection during the await; an offer
    // must not be sent for the old one.
    if (closed_ || rebuilding_ || connection != peerConnection_) {
      iceRestartInFlight_ = false;
      co_return;
    }
    const bool sent = co_await createAndSendOffer(true);
    if (!sent) throw StateError("ICE restart negotiation is not ready");
    // A restart begun on a working connection, as after a network change, does not reduce the
    // tries left for a real outage.
    if (wasConnected) iceRestartAttempts_ = 0;
  } catch (...) {
    failure = std::current_exception();
  }
  iceRestartInFlight_ = false;
  if (!failure) co_return;
  std::exception_ptr recoveryFailure;
  // The connection was up when this began and no restart offer is outstanding, so it may still
  // work. Its real state is read before the failure is treated as an interruption.
  if (wasConnected && !awaitingIceRestartAnswer_) {
    try {
      co_await handleRecoverableNegotiationFailure();
    } catch (...) {
      recoveryFailure = std::current_exception();
    }
  }
  if (iceRestartAttempts_ >= kMaxIceRestartAttempts && !closed_) {
    emit(SessionPhase::failed, std::string(status_text::kRestartFailed));
  }
  if (!closed_ && !peerConnected_ && iceRestartAttempts_ < kMaxIceRestartAttempts) {
    // The wait grows with the count: 2 s after the first counted attempt, 4 s after the second. If
    // the recovery step above has already queued a restart, this call changes nothing.
    scheduleIceRestart(std::chrono::seconds(2) * iceRestartAttempts_);
  }
  if (recoveryFailure) std::rethrow_exception(recoveryFailure);
}

// Decides whether a failed negotiation has also cost the connection. A state other than new was
// already acted on by refreshPeerConnectionState; a failed read, no state or a new one is handled
// as an interruption.
Task<void> WebRtcSession::handleRecoverableNegotiationFailure() {
  auto self = shared_from_this();
  std::optional<rtc::PeerConnectionState> state;
  bool readFailed = false;
  try {
    state = co_await refreshPeerConnectionState();
  } catch (...) {
    readFailed = true;
  }
  if (closed_) co_return;
  if (!readFailed && state && *state != rtc::PeerConnectionState::newState) co_return;
  handleConnectionInterruption();
}

// Registers a restart offer as the one awaiting an answer and replaces any earlier one. The
// connection passed in must be the current one, because it is stored together with the current
// generation and checked against both later.
void WebRtcSession::beginPendingIceRestartOffer(std::shared_ptr<rtc::PeerConnection> connection) {
  clearPendingIceRestartOffer();
  awaitingIceRestartAnswer_ = true;
  makingIceRestartOffer_ = false;
  auto offer = std::make_shared<PendingIceRestartOffer>();
  offer->connection = std::move(connection);
  offer->generation = peerConnectionGeneration_;
  offer->createdAt = Loop::current().now();
  // Starts as true so that resendPendingLocalOffer refuses to run until the flag is cleared.
  offer->sending = true;
  pendingIceRestartOffer_ = offer;
  std::weak_ptr<WebRtcSession> weak = weak_from_this();
  // The offer owns this timer, so a shared pointer in the callback would form a cycle and keep the
  // offer alive.
  std::weak_ptr<PendingIceRestartOffer> weakOffer = offer;
  offer->expiryTimer = Timer::oneShot(kRecoveryDeadline, [weak, weakOffer] {
    auto session = weak.lock();
    auto pending = weakOffer.lock();
    if (session && pending) session->expirePendingOffer(pending);
  });
}

bool WebRtcSession::isPendingOfferCurrent(const std::shared_ptr<PendingIceRestartOffer>& offer) const {
  return offer && offer == pendingIceRestartOffer_ && awaitingIceRestartAnswer_ &&
         isCurrent(offer->connection, offer->generation);
}

// Checking can have side effects: an offer past its age limit is expired here, with a failed
// status, even if its timer has not run yet.
bool WebRtcSession::isPendingOfferLive(const std::shared_ptr<PendingIceRestartOffer>& offer) {
  if (!isPendingOfferCurrent(offer)) return false;
  if (Loop::current().now() - offer->createdAt >= kRecoveryDeadline) expirePendingOffer(offer);
  return !offer->expired;
}

// Expiry happens once and ends the resends, but the offer stays registered and
// awaitingIceRestartAnswer_ stays true.
void WebRtcSession::expirePendingOffer(const std::shared_ptr<PendingIceRestartOffer>& offer) {
  if (!isPendingOfferCurrent(offer) || offer->expired) return;
  offer->expired = true;
  offer->retryTimer.cancel();
  if (offerAnswerMeasurement_) offerAnswerMeasurement_->finish(false);
  offerAnswerMeasurement_.reset();
  debugRecovery("ice-restart-answer-timeout");
  emit(SessionPhase::failed, std::string(status_text::kRestoreFailed));
}

void WebRtcSession::schedulePendingOfferRetry(const std::shared_ptr<PendingIceRestartOffer>& offer) {
  if (!isPendingOfferLive(offer) || offer->resends >= kMaxOfferResends) return;
  offer->retryTimer.cancel();
  // Waits 2 s, then 4 s, then 8 s each time. Without delays in sending, the resends come 2, 6 and
  // 14 s after the first offer.
  const Duration delay = offer->resends == 0   ? std::chrono::seconds(2)
                         : offer->resends == 1 ? std::chrono::seconds(4)
                                               : std::chrono::seconds(8);
  std::weak_ptr<WebRtcSession> weak = weak_from_this();
  std::weak_ptr<PendingIceRestartOffer> weakOffer = offer;
  offer->retryTimer = Timer::oneShot(delay, [weak, weakOffer] {
    auto session = weak.lock();
    auto pending = weakOffer.lock();
    if (!session || !pending) return;
    pending->retryTimer = Timer();
    spawn(session->resendPendingLocalOffer(pending->connection, pending, false), [](std::exception_ptr) {});
  });
}

// Sends the outstanding restart offer again and returns true if it went out and is still awaited.
// A null expected accepts whichever offer is pending; a timer passes its own offer, so a stale
// timer cannot resend a newer one.
Task<bool> WebRtcSession::resendPendingLocalOffer(std::shared_ptr<rtc::PeerConnection> connection,
                                                  std::shared_ptr<PendingIceRestartOffer> expected,
                                                  bool triggeredBySignal) {
  auto self = shared_from_this();
  auto offer = pendingIceRestartOffer_;
  if (!offer || (expected && expected != offer) || !isPendingOfferLive(offer) || offer->connection != connection ||
      offer->sending || offer->resends >= kMaxOfferResends) {
    co_return false;
  }
  const TimePoint now = Loop::current().now();
  // Requests from the peer are limited by the time since the last resend. Returning before the
  // cancel below leaves the scheduled retry in place.
  if (triggeredBySignal && offer->lastSentAt && now - *offer->lastSentAt < kSignalResendGap) co_return false;
  offer->sending = true;
  offer->retryTimer.cancel();
  offer->lastSentAt = now;
  // Counted before sending, so failed tries also move towards kMaxOfferResends.
  ++offer->resends;
  bool result = false;
  try {
    bool live = true;
    // The second and sixth resends first renew the signaling socket, in case the earlier copies
    // were lost on a dead one. The offer can be answered or expire during that wait, hence the new
    // check.
    if (offer->resends == 2 || offer->resends == 6) {
      co_await refreshSignalingForRecovery();
      live = isPendingOfferLive(offer);
    }
    if (live) {
      const auto state = co_await connection->getSignalingState();
      // Checked again after each await: once an answer has been applied the state is stable, and
      // the old offer must not go out.
      if (isPendingOfferLive(offer) && state == rtc::SignalingState::haveLocalOffer) {
        const auto description = co_await connection->getLocalDescription();
        if (isPendingOfferLive(offer) && description && description->type == "offer") {
          co_await sendDescription(protocol::SignalType::offer, *description, true);
          if (isPendingOfferLive(offer)) {
            debugRecovery("ice-restart-offer-resent");
            result = true;
          }
        }
      }
    }
  } catch (...) {
    debugRecovery("ice-restart-offer-resend-failed", ValueMap{{"errorType", errorTypeOf(std::current_exception())}});
    result = false;
  }
  offer->sending = false;
  // Runs after success and failure alike, so resending goes on until an answer, the expiry or the
  // resend limit ends it.
  schedulePendingOfferRetry(offer);
  co_return result;
}

// Drops the offer and its timers but leaves awaitingIceRestartAnswer_ to the caller.
void WebRtcSession::clearPendingIceRestartOffer() {
  if (auto offer = std::exchange(pendingIceRestartOffer_, nullptr)) {
    offer->retryTimer.cancel();
    offer->expiryTimer.cancel();
  }
}

// Repeats an offer that is not a restart offer. It has no retry timer or expiry of its own, and it
// gives way if a restart offer became pending during the await.
Task<bool> WebRtcSession::resendInitialLocalOffer(std::shared_ptr<rtc::PeerConnection> connection) {
  auto self = shared_from_this();
  const std::uint64_t generation = peerConnectionGeneration_;
  const auto description = co_await connection->getLocalDescription();
  if (!isCurrent(connection, generation) || awaitingIceRestartAnswer_ || !description ||
      description->type != "offer") {
    co_return false;
  }
  emit(SessionPhase::negotiating, std::string(status_text::kNegotiating));
  co_await sendDescription(protocol::SignalType::offer, *description, false);
  co_return true;
}

// One TURN address anywhere in the list selects the longer limit. Addresses are trimmed and
// lowered first, so " TURNS:host" counts too.
Duration WebRtcSession::defaultConnectionEstablishmentTimeout() const {
  for (const auto& server : iceServers_) {
    for (const auto& url : server.urls()) {
      const std::string lower = asciiLower(trimUnicode(url));
      if (lower.starts_with("turn:") || lower.starts_with("turns:")) return kEstablishmentTimeoutWithTurn;
    }
  }
  return kEstablishmentTimeout;
}

// Covers the first connection alone. The start time is kept apart from the timer so that
// armConnectionEstablishmentFailure can arm it again without granting a full new period.
void WebRtcSession::scheduleConnectionEstablishmentFailure() {
  if (closed_ || peerConnected_ || everConnected_ || connectionDeadlineTimer_.isActive()) return;
  establishmentStartedAt_ = Loop::current().now();
  armConnectionEstablishmentFailure();
}

void WebRtcSession::armConnectionEstablishmentFailure() {
  connectionDeadlineTimer_.cancel();
  std::weak_ptr<WebRtcSession> weak = weak_from_this();
  connectionDeadlineTimer_ =
      Timer::oneShot(remaining(defaultConnectionEstablishmentTimeout(), establishmentStartedAt_), [weak] {
        auto session = weak.lock();
        if (!session) return;
        session->connectionDeadlineTimer_ = Timer();
        session->establishmentStartedAt_.reset();
        // Checked again when the timer fires, since the session may have connected or closed after
        // it was armed.
        if (session->closed_ || session->peerConnected_ || session->everConnected_) return;
        session->recordLocalIceGathering("connection-timeout");
        session->emit(SessionPhase::failed, std::string(status_text::kEstablishFailed));
      });
}

void WebRtcSession::startPeerReplacementConnectionGrace() {
  graceTimer_.cancel();
  graceStartedAt_ = Loop::current().now();
  graceActive_ = true;
  armPeerReplacementConnectionGrace();
}

// Can be called again during the grace period: the new delay is still measured from
// graceStartedAt_.
void WebRtcSession::armPeerReplacementConnectionGrace() {
  graceTimer_.cancel();
  std::weak_ptr<WebRtcSession> weak = weak_from_this();
  graceTimer_ = Timer::oneShot(remaining(defaultConnectionEstablishmentTimeout(), graceStartedAt_), [weak] {
    auto session = weak.lock();
    if (!session) return;
    session->graceTimer_ = Timer();
    session->graceStartedAt_.reset();
    if (session->closed_ || !session->graceActive_) return;
    // Cleared before recovery starts, so that a later connecting report is treated as an
    // interruption and not as part of the grace period.
    session->graceActive_ = false;
    if (session->peerConnected_) return;
    session->debugRecovery("peer-replacement-connection-timeout");
    session->handleConnectionInterruption();
  });
}

void WebRtcSession::completePeerReplacementConnection() {
  graceActive_ = false;
  graceTimer_.cancel();
  graceStartedAt_.reset();
}

Future<void> WebRtcSession::notifyNetworkPathChanged(bool refreshSignaling) {
  return runNotifyNetworkPathChanged(refreshSignaling);
}

Task<void> WebRtcSession::runNotifyNetworkPathChanged(bool refreshSignaling) {
  auto self = shared_from_this();
  requireOpen();
  debugRecovery("network-path-change-start", ValueMap{{"refreshSignaling", refreshSignaling}});
  try {
    // Renewed before the restart, so the offer made below can use the new socket.
    if (refreshSignaling) co_await refreshSignalingForRecovery();
    if (peerConnection_ && !closed_) {
      emit(SessionPhase::reconnecting, std::string(status_text::kNetworkChanged));
      // A new network path makes the old backoff pointless: the queued restart is dropped, the
      // count starts again and the restart runs now.
      iceRestartTimer_.cancel();
      iceRestartAttempts_ = 0;
      co_await restartIce();
    }
  } catch (...) {
    debugRecovery("network-path-recovery-request-failed",
                  ValueMap{{"errorType", errorTypeOf(std::current_exception())}});
    throw;
  }
}

// Handles the peer's request for a restart. While an offer is already out, that offer is repeated
// under the resend limits and lastPeerRestartRequestAt_ is left alone; otherwise a request too
// soon after the last accepted one is ignored.
void WebRtcSession::handlePeerIceRestartRequest() {
  if (awaitingIceRestartAnswer_) {
    if (peerConnection_) spawn(resendPendingLocalOffer(peerConnection_, nullptr, true), [](std::exception_ptr) {});
    return;
  }
  const TimePoint now = Loop::current().now();
  if (lastPeerRestartRequestAt_ && now - *lastPeerRestartRequestAt_ < kPeerRestartRequestGap) {
    debugRecovery("peer-network-restart-throttled");
    return;
  }
  debugRecovery("peer-network-restart-accepted");
  lastPeerRestartRequestAt_ = now;
  spawn(notifyNetworkPathChanged(false), [](std::exception_ptr) {});
}

// Lets concurrent callers share one refresh: a later caller waits for the one running instead of
// opening another socket.
Task<void> WebRtcSession::refreshSignalingForRecovery() {
  auto self = shared_from_this();
  if (closed_) co_return;
  if (signalingRefresh_) {
    co_await *signalingRefresh_;
    co_return;
  }
  auto refresh = replaceRecoverySignaling();
  signalingRefresh_ = refresh;
  co_await refresh;
  // Clears the slot if it still holds this refresh; a newer one stored meanwhile is kept.
  if (signalingRefresh_ && signalingRefresh_->state() == refresh.state()) signalingRefresh_.reset();
}

// Failures and timeouts are logged and not thrown, so callers go on with their recovery even when
// the socket could not be renewed.
Task<void> WebRtcSession::replaceRecoverySignaling() {
  auto self = shared_from_this();
  debugRecovery("signaling-refresh-start");
  try {
    std::string message = "Signaling refresh timed out";
    auto refresh = timeout(signaling_->refreshConnection(), kSignalingRefreshTimeout, std::move(message));
    co_await stageTrace()->measure(ConnectionStage::wssConnect, std::move(refresh));
    if (!closed_) debugRecovery("signaling-refresh-complete");
  } catch (...) {
    if (!closed_) {
      debugRecovery("signaling-refresh-failed-continuing",
                    ValueMap{{"errorType", errorTypeOf(std::current_exception())}});
    }
  }
}

Future<void> WebRtcSession::updateIceServers(std::vector<protocol::IceServer> servers, bool restartIce) {
  return runUpdateIceServers(std::move(servers), restartIce);
}

Task<void> WebRtcSession::runUpdateIceServers(std::vector<protocol::IceServer> servers, bool restartIce) {
  auto self = shared_from_this();
  requireOpen();
  // Refused before the stored list is touched, so the old servers stay in use.
  if (servers.empty()) throw ArgumentError("servers: ICE servers are required");
  const Duration before = defaultConnectionEstablishmentTimeout();
  iceServers_ = std::move(servers);
  if (defaultConnectionEstablishmentTimeout() != before) {
    // establishmentStartedAt_ shows that the running timer is the establishment deadline. It is
    // moved when the list gains or loses TURN, still counting from the original start.
    if (establishmentStartedAt_ && connectionDeadlineTimer_.isActive()) armConnectionEstablishmentFailure();
    if (graceStartedAt_ && graceTimer_.isActive()) armPeerReplacementConnectionGrace();
  }
  auto connection = peerConnection_;
  if (!connection) {
    // Before activation, storing the list is enough; afterwards a missing connection is an error.
    if (activated_) throw StateError("WebRTC is not initialized");
    co_return;
  }
  co_await connection->setConfiguration(peerConnectionConfiguration());
  // In WebRTC new ICE servers do not affect candidates already gathered, so a restart is needed to
  // use them at once.
  if (restartIce && !closed_) co_await restartIceAfterConfigurationChange();
}

// Tries at 0, 0.5 and 1.5 s, if the calls themselves take no time, and throws at 3 s. Unlike
// restartIce, it reports failure to the caller and queues no retry.
Task<void> WebRtcSession::restartIceAfterConfigurationChange() {
  auto self = shared_from_this();
  iceRestartTimer_.cancel();
  iceRestartAttempts_ = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (closed_) co_return;
    if (!iceRestartInFlight_) {
      auto connection = peerConnection_;
      if (!connection) throw StateError("WebRTC is not initialized");
      const auto state = co_await connection->getSignalingState();
      if (closed_) co_return;
      if (state == rtc::SignalingState::stable && !makingOffer_ && !iceRestartInFlight_) {
        // The same flag restartIce uses, so the two cannot overlap. It has to be cleared on the
        // error path too, or later restarts would be refused.
        iceRestartInFlight_ = true;
        bool sent = false;
        try {
          co_await connection->restartIce();
          sent = co_await createAndSendOffer(true);
        } catch (...) {
          iceRestartInFlight_ = false;
          throw;
        }
        iceRestartInFlight_ = false;
        // An offer that could not be sent is no error here; the loop waits and tries again.
        if (sent) co_return;
      }
    }
    co_await delay(std::chrono::milliseconds(500) * attempt);
  }
  throw StateError("Could not apply refreshed ICE credentials");
}

}  // namespace orvane::session
