// The end of a session. Every step runs even when an earlier one failed, so a
// failing channel or engine never leaves the signaling socket open and
// reconnecting; the first failure is reported to the caller afterwards.
#include "core/errors.h"
#include "session/webrtc/webrtc_session.h"

namespace orvane::session {

Future<void> WebRtcSession::close(SessionCloseReason closeReason, bool notifyPeer) {
  // A close while another runs waits for that one, so that every caller
  // learns of the end only once channels, peer connection and socket are
  // closed.
  if (closeRun_.valid() && !closeRun_.isDone()) return closeRun_;
  if (closing_) return makeReadyFuture();
  closeRun_ = runClose(closeReason, notifyPeer);
  return closeRun_;
}

Task<void> WebRtcSession::runClose(SessionCloseReason closeReason, bool notifyPeer) {
  auto self = shared_from_this();
  closing_ = true;
  if (notifyPeer && (!identityRequired_ || peerDeviceId_)) {
    try {
      ValueMap empty;
      co_await sendSignal(protocol::SignalType::hangUp, std::move(empty));
    } catch (...) {
      // The phone learns of the end from the server as well.
    }
  }
  closed_ = true;

  abandonMeasurements();
  stageTrace()->close();

  awaitingIceRestartAnswer_ = false;
  makingIceRestartOffer_ = false;
  clearPendingIceRestartOffer();
  heldCandidates_.clear();
  heldCandidateBytes_ = 0;
  heldSignals_.clear();
  pendingPeerHello_.reset();

  stopConnectionDiagnostics(false);
  health_.markClosed();
  recordHealth(true);
  recordLocalIceGathering("session-close");
  flushDiagnostics_();
  iceRestartTimer_.cancel();
  connectionDeadlineTimer_.cancel();
  graceTimer_.cancel();
  establishmentStartedAt_.reset();
  graceStartedAt_.reset();

  signalingMessages_.cancel();
  signalingStates_.cancel();
  signalingCloses_.cancel();

  std::exception_ptr firstFailure;
  auto note = [&firstFailure](std::exception_ptr error) {
    if (!firstFailure) firstFailure = std::move(error);
  };
  for (ChannelSlot* slot : {&control_, &pointer_, &artwork_}) {
    auto channel = slot->channel;
    slot->states.cancel();
    slot->messages.cancel();
    if (!channel) continue;
    try {
      co_await channel->close();
    } catch (...) {
      note(std::current_exception());
    }
  }
  if (auto connection = peerConnection_) {
    try {
      co_await connection->close();
    } catch (...) {
      note(std::current_exception());
    }
    try {
      co_await connection->dispose();
    } catch (...) {
      note(std::current_exception());
    }
  }
  // Only the streams this session prepared or captured are released; a
  // newer session may already hold the controller's streams.
  if (captureOwner_) {
    try {
      co_await capture_->dispose(*captureOwner_);
    } catch (...) {
      note(std::current_exception());
    }
  }
  try {
    co_await signaling_->close();
  } catch (...) {
    note(std::current_exception());
  }
  signalingConnected_ = false;
  emit(SessionPhase::closed, std::string(status_text::kClosed), closeReason);
  statuses_.close();
  controlMessages_.close();
  dataChannelReady_.close();
  diagnostics_.close();
  if (firstFailure) std::rethrow_exception(firstFailure);
}

}  // namespace orvane::session
