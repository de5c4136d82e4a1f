// The shared window or display on the video sender: in place on the reusable
// standby track, or by rebuilding the peer connection around a newly
// captured track.
#include <algorithm>

#include "core/async/spawn.h"
#include "core/errors.h"
#include "session/diagnostics/diagnostic_ids.h"
#include "session/webrtc/webrtc_session.h"

namespace orvane::session {

using protocol::SignalType;

// Moves the outgoing video through a change of source, a stop and a refresh after an ICE restart.
// A switch captures first, then gets the track onto the sender, applies the sender policy and only
// then announces the source; a clear sends the same signal with a null source. videoExpected_
// gates the refresh, while videoAttached_ is one of the flags the rebuild waits for. The
// coroutines hold a shared_ptr to the session so that it outlives their suspensions, and they
// check shared state again after awaits that may have changed it.
Future<void> WebRtcSession::switchSource(protocol::RemoteSource source, std::function<bool()> stillWanted) {
  return runSwitchSource(std::move(source), std::move(stillWanted));
}

Task<void> WebRtcSession::runSwitchSource(protocol::RemoteSource source, std::function<bool()> stillWanted) {
  auto self = shared_from_this();
  if (!videoSender_) throw StateError("The host video sender is unavailable");
  // Lowered before the capture starts and raised again only once the sender policy is applied;
  // until then refreshVideoSender returns early.
  setVideoExpected(false);
  auto result = co_await capture_->capture(source, std::move(stillWanted));
  requireOpen();
  if (!result.stream || result.stream->tracks().size() != 1) {
    throw StateError("The captured video track is unavailable");
  }
  // Read again after the await, as the sender checked at the top may have been replaced; a null
  // one leads to the rebuild.
  auto sender = videoSender_;
  auto senderTrack = sender ? sender->track() : nullptr;
  // Reuse alone is not enough: the sender must also carry the very track that was captured, or the
  // peer connection is rebuilt.
  if (result.reusedStandby && senderTrack && senderTrack->id() == result.stream->tracks().front()->id()) {
    debugRecovery("video-track-source-switched-in-place");
  } else {
    co_await rebuildPeerConnectionForCapturedVideo();
    // The rebuild suspends, so another capture can take over meanwhile; without this check a
    // source would be announced whose stream is no longer the active one.
    if (capture_->activeStream() != result.stream) {
      throw StateError("The capture stream changed during the video peer rebuild");
    }
  }
  videoAttached_ = true;
  co_await applyVideoSenderPolicy();
  setVideoExpected(true);
  ValueMap changed{{"source", source.toJson()}};
  co_await sendDataSignal(SignalType::sourceChanged, std::move(changed));
}

Task<void> WebRtcSession::rebuildPeerConnectionForCapturedVideo() {
  auto self = shared_from_this();
  auto active = capture_->activeStream();
  if (!active || active->videoTracks().empty()) throw StateError("The captured video track is unavailable");
  debugRecovery("video-track-peer-rebuild-start");
  endpointInstanceId_ = createConnectionHealthLogInstanceId();
  std::string event = "video-track-local-peer-rebuild";
  co_await rebuildPeerConnectionAfterPeerRestart(std::move(event));
  requireOpen();
  // The flags polled below belong to the session, not to one connection, so this pointer is what
  // ties them to the connection just built.
  auto rebuilt = peerConnection_;
  co_await sendHello();
  const TimePoint startedAt = Loop::current().now();
  while (!closed_) {
    if (peerConnection_ != rebuilt) throw StateError("The peer connection changed during the video peer rebuild");
    // Tested before the timeout, so a connection that becomes ready by the last pass still counts.
    if (peerConnected_ && controlOpen_ && videoAttached_ && videoOffered_) {
      debugRecovery("video-track-peer-rebuild-complete");
      co_return;
    }
    if (Loop::current().now() - startedAt >= defaultConnectionEstablishmentTimeout()) {
      throw StateError("The video peer rebuild timed out");
    }
    co_await delay(kVideoRebuildPoll);
  }
  throw StateError("The session is closed");
}

Future<void> WebRtcSession::clearSource(std::string reason) { return runClearSource(std::move(reason)); }

Task<void> WebRtcSession::runClearSource(std::string reason) {
  auto self = shared_from_this();
  if (!videoSender_) throw StateError("The host video sender is unavailable");
  // Cleared before the await, so a rebuild polling this flag meanwhile does not take the video as
  // attached.
  videoAttached_ = false;
  co_await capture_->stopCapture();
  setVideoExpected(false);
  ValueMap changed{{"source", nullptr}, {"reason", std::move(reason)}};
  co_await sendDataSignal(SignalType::sourceChanged, std::move(changed));
}

// After an ICE restart the encoder may keep waiting for a key frame that the
// phone never asked for; briefly switching the encodings off and on again
// makes it start afresh.
Task<void> WebRtcSession::refreshVideoSender() {
  auto self = shared_from_this();
  auto sender = videoSender_;
  if (closed_ || !videoExpected_ || !sender) co_return;
  // False means nothing was active, the sender changed or a step failed, and then there is no
  // second pulse.
  if (!co_await pulseVideoSender(sender, 1)) co_return;
  co_await delay(kVideoPulseGap);
  if (closed_ || videoSender_ != sender) co_return;
  co_await pulseVideoSender(sender, 2);
}

// Puts back each encoding's own flag rather than switching all on: {true, false, true} goes to all
// false and then to {true, false, true} again.
Task<bool> WebRtcSession::pulseVideoSender(std::shared_ptr<rtc::RtpSender> sender, int pulse) {
  auto self = shared_from_this();
  auto parameters = sender->parameters();
  const bool anyActive = std::any_of(parameters.encodings.begin(), parameters.encodings.end(),
                                     [](const rtc::RtpEncodingParameters& encoding) { return encoding.active; });
  if (!anyActive) co_return false;
  debugRecovery("video-sender-refresh-pulse-start", ValueMap{{"reason", "ice-restart"}, {"pulse", pulse}});
  std::vector<bool> active;
  for (auto& encoding : parameters.encodings) {
    active.push_back(encoding.active);
    encoding.active = false;
  }
  // A failure here is kept for later, since the encodings may already be off and the restore must
  // still be tried; co_await is also not allowed inside a catch block.
  std::exception_ptr disableFailure;
  try {
    auto disabled = parameters;
    co_await sender->setParameters(std::move(disabled));
    co_await delay(kVideoPulseInactive);
  } catch (...) {
    disableFailure = std::current_exception();
  }
  for (std::size_t i = 0; i < parameters.encodings.size(); ++i) parameters.encodings[i].active = active[i];
  if (closed_ || videoSender_ != sender) co_return false;
  bool restored = false;
  try {
    restored = co_await sender->setParameters(std::move(parameters));
  } catch (...) {
    debugRecovery("video-sender-refresh-pulse-failed",
                  ValueMap{{"reason", "ice-restart"}, {"pulse", pulse}, {"phase", "restore"},
                           {"errorType", errorTypeOf(std::current_exception())}});
    co_return false;
  }
  if (disableFailure) {
    debugRecovery("video-sender-refresh-pulse-failed",
                  ValueMap{{"reason", "ice-restart"}, {"pulse", pulse}, {"phase", "disable"},
                           {"errorType", errorTypeOf(disableFailure)}});
    co_return false;
  }
  debugRecovery("video-sender-refresh-pulse-complete",
                ValueMap{{"reason", "ice-restart"}, {"pulse", pulse}, {"restored", restored}});
  co_return restored;
}

// An unchanged value returns early, so repeated calls do not reset the video statistics. The empty
// handler drops a sampling error, which nobody awaits.
void WebRtcSession::setVideoExpected(bool expected) {
  if (closed_ || videoExpected_ == expected) return;
  videoExpected_ = expected;
  statsAnalyzer_.resetVideo();
  if (peerConnected_) spawn(sampleConnectionDiagnostics(samplingGeneration_), [](std::exception_ptr) {});
}

}  // namespace orvane::session
