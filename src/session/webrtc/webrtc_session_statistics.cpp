// Connection statistics: sampled every 2 seconds while the peer is connected
// and put on the diagnostics stream. Every stop raises the sampling
// generation, so a sample still in flight is dropped.
#include "core/async/spawn.h"
#include "core/errors.h"
#include "session/webrtc/webrtc_session.h"

namespace orvane::session {

void WebRtcSession::startConnectionDiagnostics() {
  samplingTimer_.cancel();
  statsAnalyzer_.resetVideo();
  const std::uint64_t generation = ++samplingGeneration_;
  spawn(sampleConnectionDiagnostics(generation), [](std::exception_ptr) {});
  std::weak_ptr<WebRtcSession> weak = weak_from_this();
  samplingTimer_ = Timer::periodic(kSamplingPeriod, [weak, generation] {
    if (auto session = weak.lock()) {
      spawn(session->sampleConnectionDiagnostics(generation), [](std::exception_ptr) {});
    }
  });
}

void WebRtcSession::stopConnectionDiagnostics(bool emitReset) {
  samplingTimer_.cancel();
  ++samplingGeneration_;
  statsAnalyzer_.resetVideo();
  if (emitReset && !diagnostics_.isClosed()) diagnostics_.add(ConnectionDiagnostics::initial());
}

Task<void> WebRtcSession::sampleConnectionDiagnostics(std::uint64_t generation) {
  auto self = shared_from_this();
  auto connection = peerConnection_;
  if (closed_ || !peerConnected_ || generation != samplingGeneration_ || samplingInFlight_ || !connection) co_return;
  samplingInFlight_ = true;
  try {
    auto report = co_await connection->getStats();
    if (!closed_ && peerConnected_ && generation == samplingGeneration_) {
      emitDiagnostics(statsAnalyzer_.analyze(report, videoExpected_));
    }
  } catch (...) {
    recordDiagnostic_("stats-sampling-failed", ValueMap{{"errorType", errorTypeOf(std::current_exception())}});
  }
  samplingInFlight_ = false;
}

// Every counted sample feeds the health summary, which is recorded at most
// once a minute while samples arrive.
void WebRtcSession::emitDiagnostics(ConnectionDiagnostics sample) {
  if (health_.record(sample) && nextHealthRecordAt_ && sample.sampledAt >= *nextHealthRecordAt_) {
    recordHealth(false);
    nextHealthRecordAt_ = sample.sampledAt + kHealthRecordGap;
  }
  if (!diagnostics_.isClosed()) diagnostics_.add(std::move(sample));
}

void WebRtcSession::recordHealth(bool final) {
  ValueMap fields = health_.snapshot().toJson();
  fields.set("final", final);
  debugRecovery("health", std::move(fields));
}

}  // namespace orvane::session
