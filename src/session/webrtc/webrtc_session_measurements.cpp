// Stage timings and ICE-gathering counts. The ICE-connected stage is timed
// either from the offer that started a negotiation or, when the engine starts
// checking on its own, from the first connectivity check.
#include "session/webrtc/webrtc_session.h"

namespace orvane::session {

// Keeps one open ICE-connected measurement at a time and numbers the gathering runs it reports on.
// Whichever comes first, an offer or a connectivity check, fills the slot, and a later start joins
// it. A connected, completed or failed state empties it, as do a failed offer and
// abandonMeasurements. The trace behind the measurements is created on first use, and its callback
// holds a copy of the recorder instead of the session.
std::shared_ptr<ConnectionStageTrace> WebRtcSession::stageTrace() {
  if (!stageTrace_) {
    auto record = recordDiagnostic_;
    stageTrace_ = ConnectionStageTrace::create(
        diagnosticSessionId_, stageTraceInstanceId_,
        [record](std::string_view event, const ValueMap& fields, const std::optional<std::string>&) {
          try {
            record(event, fields);
          } catch (...) {
            // Recording never fails the session.
          }
        });
    if (closed_) stageTrace_->close();
  }
  return stageTrace_;
}

void WebRtcSession::handleIceGatheringState(rtc::IceGatheringState state) {
  switch (state) {
    case rtc::IceGatheringState::gathering:
      // The counts start over with each run, and the generation tells the records of one run from
      // those of the next.
      ++iceGatheringGeneration_;
      iceGathering_.reset();
      break;
    case rtc::IceGatheringState::complete:
      recordLocalIceGathering("complete");
      break;
    case rtc::IceGatheringState::newState:
      break;
  }
}

void WebRtcSession::handleIceConnectionState(rtc::IceConnectionState state) {
  using S = rtc::IceConnectionState;
  switch (state) {
    case S::checking:
      // An offer may have opened the measurement already; its earlier start is kept.
      if (!iceConnectedMeasurement_) {
        iceConnectedMeasurement_ =
            stageTrace()->begin(ConnectionStage::iceConnected, ConnectionStageBasis::iceChecking);
      }
      break;
    case S::connected:
    case S::completed:
      // Completed usually follows connected and then finds the slot empty, so the stage is
      // finished once.
      if (iceConnectedMeasurement_) iceConnectedMeasurement_->finish(true);
      iceConnectedMeasurement_.reset();
      break;
    case S::failed:
      if (iceConnectedMeasurement_) iceConnectedMeasurement_->finish(false);
      iceConnectedMeasurement_.reset();
      recordLocalIceGathering("connection-failed");
      break;
    // A disconnected path may still recover, so an open measurement keeps running.
    case S::newState:
    case S::disconnected:
    case S::closed:
      break;
  }
}

std::shared_ptr<ConnectionStageMeasurement> WebRtcSession::beginIceConnectionMeasurement() {
  if (!iceConnectedMeasurement_) {
    iceConnectedMeasurement_ = stageTrace()->begin(ConnectionStage::iceConnected, ConnectionStageBasis::negotiation);
  }
  return iceConnectedMeasurement_;
}

void WebRtcSession::failIceConnectionMeasurement(const std::shared_ptr<ConnectionStageMeasurement>& measurement) {
  // A caller holding an older measurement must not end the one that has since replaced it.
  if (!measurement || measurement != iceConnectedMeasurement_) return;
  measurement->finish(false);
  iceConnectedMeasurement_.reset();
}

void WebRtcSession::abandonMeasurements() {
  if (offerAnswerMeasurement_) offerAnswerMeasurement_->finish(false);
  if (iceConnectedMeasurement_) iceConnectedMeasurement_->finish(false);
  offerAnswerMeasurement_.reset();
  iceConnectedMeasurement_.reset();
}

void WebRtcSession::recordLocalIceGathering(std::string_view gatheringEvent) {
  ValueMap fields = iceGathering_.toJson();
  fields.set("generation", static_cast<std::int64_t>(iceGatheringGeneration_));
  fields.set("gatheringEvent", std::string(gatheringEvent));
  debugRecovery("ice-gathering", std::move(fields));
}

}  // namespace orvane::session
