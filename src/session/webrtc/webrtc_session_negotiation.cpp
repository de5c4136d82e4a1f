// Offer/answer negotiation: the host introduces itself with a hello, the
// phone answers with its own, and the host always offers. A hello from a new
// run of the phone's app replaces the peer connection.

#include "core/async/spawn.h"
#include "core/errors.h"
#include "protocol/field_readers.h"
#include "session/diagnostics/diagnostic_ids.h"
#include "session/webrtc/session_negotiation_exception.h"
#include "session/webrtc/webrtc_session.h"

namespace orvane::session {

using protocol::SignalType;

namespace {

// Carries a negotiation from the phone's hello to an applied answer, and rebuilds the peer
// connection when the hello comes from another run. Hellos lead to createAndSendOffer;
// acceptAnswer then sets the remote description and releases the candidates that acceptCandidate
// held until that point. Other work can run while these coroutines are suspended, so they remember
// the connection they began with and compare it before touching shared state. An ICE restart offer
// also stays pending, to be sent again until its answer arrives.
bool isEndpointInstanceId(const std::string& text) {
  if (text.size() != 16) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Task<void> WebRtcSession::sendHello() {
  // Keeps the session alive while the coroutine is suspended; the other coroutines here do the
  // same.
  auto self = shared_from_this();
  ValueMap hello{{"role", "host"}, {"endpointInstanceId", endpointInstanceId_}};
  co_await sendSignal(SignalType::hello, std::move(hello));
}

Task<void> WebRtcSession::handlePeerHello(ValueMap payload) {
  auto self = shared_from_this();
  // A hello without the client role is dropped silently, while a client with a malformed ID is an
  // error. A missing ID is accepted.
  if (protocol::optionalString(payload, "role") != std::optional<std::string>("client")) co_return;
  const auto endpoint = protocol::optionalString(payload, "endpointInstanceId");
  if (endpoint && !isEndpointInstanceId(*endpoint)) {
    throw ProtocolFormatException("Peer endpoint instance ID is invalid");
  }
  if (!activated_ || !peerConnection_) {
    // Only the latest early hello is kept, and it does not count as seen yet.
    pendingPeerHello_ = std::move(payload);
    co_return;
  }
  const bool seenBefore = peerHelloSeen_;
  const auto previous = lastPeerEndpointInstanceId_;
  peerHelloSeen_ = true;
  if (endpoint) lastPeerEndpointInstanceId_ = endpoint;
  // With IDs A then A, nothing is rebuilt and the offer below is skipped because initialOfferMade_
  // is still set. With A then B, the rebuild clears that flag and a new offer goes out. If either
  // hello lacks an ID, the second counts as a new run.
  const bool sameRun = previous && endpoint && *previous == *endpoint;
  if (seenBefore && !sameRun) {
    std::string event = "peer-endpoint-restarted";
    co_await rebuildPeerConnectionAfterPeerRestart(std::move(event));
  }
  if (closed_) co_return;
  co_await createAndSendOffer(false);
}

// Returns true once the offer is sent and the session is still open, false if it was not the
// moment for one or the connection was replaced, and throws if making or sending it failed.
Task<bool> WebRtcSession::createAndSendOffer(bool iceRestart) {
  auto self = shared_from_this();
  auto blocked = [this, iceRestart] { return rebuilding_ || makingOffer_ || (!iceRestart && initialOfferMade_); };
  if (blocked()) co_return false;
  auto connection = peerConnection_;
  if (!connection) throw StateError("WebRTC is not initialized");
  const std::uint64_t generation = peerConnectionGeneration_;
  const auto signalingState = co_await connection->getSignalingState();
  // Asking for the signaling state suspends, so another call may have started an offer meanwhile;
  // hence the second check. No suspension lies between it and setting makingOffer_, so two calls
  // cannot both pass.
  if (!isCurrent(connection, generation) || blocked()) co_return false;
  // An earlier exchange is still open. Nothing has been changed yet, so there is nothing to undo.
  if (signalingState != rtc::SignalingState::stable) co_return false;

  makingOffer_ = true;
  if (iceRestart) makingIceRestartOffer_ = true;
  if (offerAnswerMeasurement_) offerAnswerMeasurement_->finish(false);
  offerAnswerMeasurement_ = stageTrace()->begin(ConnectionStage::offerAnswer);
  const auto offerAnswer = offerAnswerMeasurement_;
  const auto iceConnected = beginIceConnectionMeasurement();
  if (!iceRestart) initialOfferMade_ = true;
  bool pendingBegun = false;
  auto failMeasurements = [this, &offerAnswer, &iceConnected] {
    offerAnswer->finish(false);
    if (offerAnswerMeasurement_ == offerAnswer) offerAnswerMeasurement_.reset();
    failIceConnectionMeasurement(iceConnected);
  };
  auto cleanUp = [this, &connection, &pendingBegun] {
    // After a rebuild these flags belong to the new connection, whose own offer may be under way.
    if (connection == peerConnection_) {
      makingOffer_ = false;
      makingIceRestartOffer_ = false;
    }
    // This runs after a successful send too, because the answer may still fail to arrive.
    if (pendingBegun && pendingIceRestartOffer_) {
      pendingIceRestartOffer_->sending = false;
      schedulePendingOfferRetry(pendingIceRestartOffer_);
    }
  };
  auto undo = [this, iceRestart, &cleanUp, &failMeasurements] {
    if (!iceRestart) initialOfferMade_ = false;
    failMeasurements();
    cleanUp();
  };
  auto stillCurrent = [this, &connection] { return !closed_ && !rebuilding_ && connection == peerConnection_; };

  std::exception_ptr failure;
  try {
    emit(SessionPhase::negotiating, std::string(status_text::kNegotiating));
    if (!iceRestart) scheduleConnectionEstablishmentFailure();
    ValueMap constraints{{"offerToReceiveAudio", false}, {"offerToReceiveVideo", false}};
    if (iceRestart) constraints.set("iceRestart", true);
    auto offer = co_await connection->createOffer(std::move(constraints));
    if (!stillCurrent()) {
      undo();
      co_return false;
    }
    co_await connection->setLocalDescription(offer);
    if (!stillCurrent()) {
      undo();
      co_return false;
    }
    if (iceRestart) {
      // Registered after the local description is set but before sending, so an offer whose send
      // fails is still there to be retried.
      beginPendingIceRestartOffer(connection);
      pendingBegun = true;
    }
    co_await sendDescription(SignalType::offer, offer, iceRestart);
    // The offer has already gone out, so this cleans up without undoing.
    if (closed_) {
      cleanUp();
      co_return false;
    }
    if (connection == peerConnection_ && videoAttached_) videoOffered_ = true;
    cleanUp();
    co_return true;
  } catch (...) {
    // C++ does not allow co_await in a catch handler, so the exception is kept and the recovery
    // below runs outside it.
    failure = std::current_exception();
  }
  failMeasurements();
  if (!iceRestart) initialOfferMade_ = false;
  if (iceRestart && !pendingBegun) {
    std::optional<rtc::SignalingState> state;
    try {
      state = co_await connection->getSignalingState();
    } catch (...) {
      state.reset();
    }
    // The engine may have taken the restart offer even though the call threw. Any state but stable
    // is treated that way, including one that could not be read, since an empty optional also
    // differs from stable. The offer then becomes pending and can be retried.
    if (state != rtc::SignalingState::stable && !closed_ && connection == peerConnection_) {
      beginPendingIceRestartOffer(connection);
      pendingBegun = true;
    }
  }
  cleanUp();
  std::rethrow_exception(failure);
}

Task<void> WebRtcSession::sendDescription(SignalType type, rtc::SessionDescription description, bool iceRestart) {
  auto self = shared_from_this();
  ValueMap payload{{"sdp", description.sdp}, {"descriptionType", description.type}};
  if (iceRestart) payload.set("iceRestart", true);
  co_await sendSignal(type, std::move(payload));
}

Task<void> WebRtcSession::acceptAnswer(ValueMap payload) {
  auto self = shared_from_this();
  // Taken before the first suspension, so this answer settles the offer and measurements it found,
  // not ones begun while it was being applied.
  const auto pendingAtStart = pendingIceRestartOffer_;
  const bool awaitedAtStart = awaitingIceRestartAnswer_;
  const auto offerAnswerAtStart = offerAnswerMeasurement_;
  const auto iceConnectedAtStart = iceConnectedMeasurement_;
  if (protocol::requiredString(payload, "descriptionType") != "answer") {
    throw ProtocolFormatException("An answer signal must contain an answer description");
  }
  std::string sdp = protocol::requiredString(payload, "sdp");
  auto connection = peerConnection_;
  if (!connection) throw StateError("WebRTC is not initialized");
  const std::uint64_t generation = peerConnectionGeneration_;
  std::exception_ptr failure;
  try {
    rtc::SessionDescription answer{"answer", std::move(sdp)};
    co_await connection->setRemoteDescription(std::move(answer));
    if (!isCurrent(connection, generation)) co_return;
    // Set before the flush, so a candidate arriving while the flush is suspended goes straight to
    // the connection and not into a queue that has already been emptied.
    remoteDescriptionApplied_ = true;
    co_await flushPendingCandidates();
    if (!isCurrent(connection, generation)) co_return;
    if (offerAnswerAtStart) {
      offerAnswerAtStart->finish(true);
      if (offerAnswerMeasurement_ == offerAnswerAtStart) offerAnswerMeasurement_.reset();
    }
    // A restart offer begun since the start is a different object and keeps waiting for its own
    // answer.
    if (awaitedAtStart && awaitingIceRestartAnswer_ && pendingIceRestartOffer_ == pendingAtStart) {
      awaitingIceRestartAnswer_ = false;
      clearPendingIceRestartOffer();
      // Runs on its own with its errors dropped, so trouble with the video sender does not fail
      // the answer.
      spawn(refreshVideoSender(), [](std::exception_ptr) {});
    }
    const auto state = co_await refreshPeerConnectionState();
    if (!isCurrent(connection, generation)) co_return;
    if (!state || *state == rtc::PeerConnectionState::newState) {
      emit(SessionPhase::connecting, std::string(status_text::kConnecting));
    }
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // The offer this answered is over: neither measurement may run on into
  // the next negotiation.
  if (offerAnswerAtStart) offerAnswerAtStart->finish(false);
  if (offerAnswerMeasurement_ == offerAnswerAtStart) offerAnswerMeasurement_.reset();
  if (iceConnectedAtStart) iceConnectedAtStart->finish(false);
  if (iceConnectedMeasurement_ == iceConnectedAtStart) iceConnectedMeasurement_.reset();
  // An error from a connection that has since been replaced says nothing about the current one and
  // is dropped.
  if (isCurrent(connection, generation)) throw SessionNegotiationException(failure);
}

Task<void> WebRtcSession::acceptCandidate(ValueMap payload) {
  auto self = shared_from_this();
  const auto text = protocol::optionalString(payload, "candidate");
  const auto sdpMid = protocol::optionalString(payload, "sdpMid");
  if (text && text->size() > kMaxCandidateBytes) throw ProtocolFormatException("ICE candidate exceeds 4 KiB");
  if (sdpMid && sdpMid->size() > kMaxSdpMidBytes) throw ProtocolFormatException("ICE sdpMid exceeds 256 bytes");
  std::optional<int> lineIndex;
  const Value* index = payload.find("sdpMLineIndex");
  // A missing or null index stays unset; otherwise 0 to 65,535 is accepted, which fits an int.
  if (index && !index->isNull()) {
    const std::int64_t value = protocol::requiredInt(payload, "sdpMLineIndex");
    if (value < 0 || value > 65'535) throw ProtocolFormatException("ICE sdpMLineIndex is outside the accepted range");
    lineIndex = static_cast<int>(value);
  }
  rtc::IceCandidate candidate{text.value_or(""), sdpMid, lineIndex};
  if (remoteDescriptionApplied_) {
    auto connection = peerConnection_;
    if (!connection) throw StateError("WebRTC is not initialized");
    std::exception_ptr failure;
    try {
      co_await connection->addCandidate(std::move(candidate));
    } catch (...) {
      failure = std::current_exception();
    }
    // An engine refusal is reported as a negotiation failure, apart from the format errors for
    // malformed input.
    if (failure) throw SessionNegotiationException(failure);
    co_return;
  }
  const std::size_t bytes = (text ? text->size() : 0) + (sdpMid ? sdpMid->size() : 0);
  // The held bytes never exceed the limit, so the subtraction cannot wrap. With 262,000 bytes
  // held, 144 remain and a candidate of 145 is refused. Candidates of the largest size, 4,352
  // bytes with their media ID, reach this limit at the 61st, well before the count does.
  if (heldCandidates_.size() >= kMaxHeldCandidates || bytes > kMaxHeldCandidateBytes - heldCandidateBytes_) {
    throw ProtocolFormatException("Pending ICE candidates exceed the accepted queue size");
  }
  heldCandidates_.push_back(HeldCandidate{std::move(candidate), bytes});
  heldCandidateBytes_ += bytes;
}

Task<void> WebRtcSession::flushPendingCandidates() {
  auto self = shared_from_this();
  auto connection = peerConnection_;
  if (!connection) throw StateError("WebRTC is not initialized");
  // The queue and its byte count are emptied together before the first suspension, and the loop
  // walks a local copy. If one candidate fails, the rest are dropped and the error reaches
  // acceptAnswer.
  auto held = std::move(heldCandidates_);
  heldCandidates_.clear();
  heldCandidateBytes_ = 0;
  for (auto& entry : held) co_await connection->addCandidate(entry.candidate);
}

void WebRtcSession::handleLocalCandidate(const rtc::IceCandidate& candidate) {
  // Empty candidates are neither counted nor sent to the phone.
  if (candidate.candidate.empty()) return;
  iceGathering_.record(candidate.candidate);
  // A candidate that cannot be sent fails the whole session. The handler holds a weak pointer, so
  // it does nothing once the session is gone.
  spawn(sendLocalCandidate(candidate), [weak = weak_from_this()](std::exception_ptr error) {
    auto session = weak.lock();
    if (session && !session->closed_) session->emit(SessionPhase::failed, errorTextOf(error));
  });
}

// Takes the candidate by value, because the engine's reference need not outlive the callback while
// this is suspended.
Task<void> WebRtcSession::sendLocalCandidate(rtc::IceCandidate candidate) {
  auto self = shared_from_this();
  ValueMap payload{{"candidate", candidate.candidate},
                   {"sdpMid", candidate.sdpMid ? Value(*candidate.sdpMid) : Value()},
                   {"sdpMLineIndex", candidate.sdpMLineIndex ? Value(*candidate.sdpMLineIndex) : Value()}};
  co_await sendSignal(SignalType::iceCandidate, std::move(payload));
}

void WebRtcSession::armRecoveryDeadline() {
  std::weak_ptr<WebRtcSession> weak = weak_from_this();
  connectionDeadlineTimer_ = Timer::oneShot(kRecoveryDeadline, [weak] {
    auto session = weak.lock();
    if (!session) return;
    // A fired deadline is cleared, so a later interruption arms a new one.
    session->connectionDeadlineTimer_ = Timer();
    // The connection may have recovered while the timer was still running.
    if (session->closed_ || session->peerConnected_) return;
    session->emit(SessionPhase::failed, std::string(status_text::kRestoreFailed));
  });
}

Task<void> WebRtcSession::rebuildPeerConnectionAfterPeerRestart(std::string debugEvent) {
  auto self = shared_from_this();
  if (closed_ || rebuilding_) co_return;
  // Blocks createAndSendOffer until the replacement is complete; handlePeerHello sends its offer
  // after this returns.
  rebuilding_ = true;
  std::exception_ptr failure;
  try {
    abandonMeasurements();
    debugRecovery(debugEvent);
    // From here to the closes nothing suspends, so no other coroutine resumes to half-reset state.
    // The old connection and channels move into locals first and are closed at the end.
    auto oldConnection = std::move(peerConnection_);
    std::vector<std::shared_ptr<rtc::DataChannel>> oldChannels;
    for (ChannelSlot* slot : {&control_, &pointer_, &artwork_}) {
      if (slot->channel) oldChannels.push_back(slot->channel);
      *slot = ChannelSlot{};
    }
    // Work still waiting on the old connection fails its isCurrent check from now on.
    ++peerConnectionGeneration_;
    peerConnection_.reset();
    peerSubscriptions_.clear();
    videoSender_.reset();
    controlOpen_ = false;
    remoteDescriptionApplied_ = false;
    heldCandidates_.clear();
    heldCandidateBytes_ = 0;
    initialOfferMade_ = false;
    videoAttached_ = false;
    videoOffered_ = false;
    awaitingIceRestartAnswer_ = false;
    makingIceRestartOffer_ = false;
    clearPendingIceRestartOffer();
    makingOffer_ = false;
    peerConnected_ = false;
    iceRestartTimer_.cancel();
    iceRestartAttempts_ = 0;
    stopConnectionDiagnostics();
    health_.markInterrupted();
    if (!dataChannelReady_.isClosed()) dataChannelReady_.add(false);
    connectionDeadlineTimer_.cancel();
    establishmentStartedAt_.reset();
    // Only a session that was connected before reports reconnecting, and it gets the full 90
    // seconds again because the earlier deadline was just cancelled.
    if (everConnected_) {
      emit(SessionPhase::reconnecting, std::string(status_text::kReconnecting));
      armRecoveryDeadline();
    }
    // Closed together: a phone that restarted answers none of them, and
    // each close waits a while for its answer.
    std::vector<Future<void>> channelCloses;
    for (auto& channel : oldChannels) channelCloses.push_back(channel->close());
    for (auto& closing : channelCloses) {
      // Each close has its own try, so one failure does not stop the wait for the others or the
      // closing of the old connection.
      try {
        co_await closing;
      } catch (...) {
      }
    }
    if (oldConnection) {
      try {
        co_await oldConnection->close();
        co_await oldConnection->dispose();
      } catch (...) {
      }
    }
    // The session may have been closed during those waits, so this is checked before a new
    // connection is built.
    requireOpen();
    co_await createPeerConnection();
    auto stream = capture_->activeStream();
    if (!stream || stream->videoTracks().empty()) stream = capture_->reusableStream();
    // The video transceiver and data channels are added before any offer, since an offer describes
    // what the connection holds when it is created.
    co_await addVideoTransceiver(stream);
    co_await createHostDataChannels();
    startPeerReplacementConnectionGrace();
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared on failure too, or every later offer would stay blocked. The rethrow keeps
  // handlePeerHello from offering on an incomplete connection.
  rebuilding_ = false;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace orvane::session
