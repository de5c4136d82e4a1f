/*
 * Builds running totals for a connection from two inputs: samples, which feed the counters and
 * extremes, and up and down events, which feed connected time and recoveries. Both move the same
 * observed time span. Most results go straight into counts_, while snapshot() works out the
 * durations and the average on a copy, so it can be called at any point without disturbing the
 * totals.
 */
#include "session/diagnostics/connection_health_accumulator.h"

#include <cmath>

namespace orvane::session {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

void takeMaximum(std::optional<double>& maximum, const std::optional<double>& value) {
  // NaN must be refused here: stored as the first maximum it would stay for good, since every
  // comparison with it is false.
  if (!value || !std::isfinite(*value) || *value < 0) return;
  if (!maximum || *value > *maximum) maximum = *value;
}

void countRoute(ConnectionHealthSnapshot& counts, const ConnectionDiagnostics& sample) {
  switch (sample.route) {
    case ConnectionRoute::direct:
      ++counts.routeDirect;
      return;
    case ConnectionRoute::unknown:
      ++counts.routeUnknown;
      return;
    case ConnectionRoute::relay:
      break;
  }
  // Only relay samples get this far, so the relay transport counters together equal routeRelay.
  ++counts.routeRelay;
  switch (sample.relayTransport) {
    case ConnectionRelayTransport::udp:
      ++counts.relayUdp;
      break;
    case ConnectionRelayTransport::tcp:
      ++counts.relayTcp;
      break;
    case ConnectionRelayTransport::tls:
      ++counts.relayTls;
      break;
    case ConnectionRelayTransport::tls443:
      ++counts.relayTls443;
      break;
    // A relay route with no transport given is counted as an unknown relay, which keeps that sum
    // complete.
    case ConnectionRelayTransport::none:
    case ConnectionRelayTransport::unknown:
      ++counts.relayUnknown;
      break;
  }
}

void countQuality(ConnectionHealthSnapshot& counts, ConnectionQuality quality) {
  switch (quality) {
    case ConnectionQuality::good:
      ++counts.qualityGood;
      break;
    case ConnectionQuality::degraded:
      ++counts.qualityDegraded;
      break;
    case ConnectionQuality::poor:
      ++counts.qualityPoor;
      break;
    case ConnectionQuality::unknown:
      ++counts.qualityUnknown;
      break;
  }
}

void countFlow(ConnectionHealthSnapshot& counts, VideoFlowState flow) {
  switch (flow) {
    case VideoFlowState::inactive:
      ++counts.videoInactive;
      break;
    case VideoFlowState::waiting:
      ++counts.videoWaiting;
      break;
    case VideoFlowState::flowing:
      ++counts.videoFlowing;
      break;
    case VideoFlowState::stalled:
      ++counts.videoStalled;
      break;
  }
}

}  // namespace

// The start stays at the first time seen, even if an earlier one follows; the end only moves
// forward.
void ConnectionHealthAccumulator::observe(UtcTime time) {
  if (!firstObserved_) firstObserved_ = time;
  if (!lastObserved_ || time > *lastObserved_) lastObserved_ = time;
}

void ConnectionHealthAccumulator::endConnectedInterval(UtcTime time) {
  // An end before the start adds nothing, so the total never shrinks, but the interval is closed
  // all the same.
  if (connectedSince_ && time >= *connectedSince_) totalConnected_ += time - *connectedSince_;
  connectedSince_.reset();
}

bool ConnectionHealthAccumulator::record(const ConnectionDiagnostics& sample) {
  const UtcTime time = sample.sampledAt;
  // Also turns away times before the epoch. Both checks come before any state changes, so a
  // refused sample leaves no trace.
  if (time.time_since_epoch() < milliseconds(1)) return false;
  if (lastSample_ && time <= *lastSample_) return false;
  lastSample_ = time;
  observe(time);
  ++counts_.samples;

  countRoute(counts_, sample);
  // Unknown routes are skipped, so direct, unknown, relay is one change and direct, unknown,
  // direct is none.
  if (sample.route != ConnectionRoute::unknown) {
    if (lastKnownRoute_ && *lastKnownRoute_ != sample.route) ++counts_.routeChanges;
    lastKnownRoute_ = sample.route;
  }

  countQuality(counts_, sample.quality);
  countFlow(counts_, sample.videoFlow);
  // Counts entries into a stall, not stalled samples: flowing, stalled, stalled, waiting, stalled
  // gives two. A first sample that is stalled counts as well.
  if (sample.videoFlow == VideoFlowState::stalled && previousFlow_ != VideoFlowState::stalled) {
    ++counts_.stallEvents;
  }
  previousFlow_ = sample.videoFlow;

  takeMaximum(counts_.maximumRoundTripTimeMs, sample.roundTripTimeMs);
  takeMaximum(counts_.maximumPacketLossPercent, sample.packetLossPercent);
  takeMaximum(counts_.maximumJitterMs, sample.jitterMs);

  // Minimums are taken only while video flows, otherwise an idle zero would become the lowest
  // value for good.
  if (sample.videoFlow == VideoFlowState::flowing) {
    if (sample.bitrateKbps && *sample.bitrateKbps >= 0 &&
        (!counts_.minimumVideoBitrateKbps || *sample.bitrateKbps < *counts_.minimumVideoBitrateKbps)) {
      counts_.minimumVideoBitrateKbps = sample.bitrateKbps;
    }
    const auto& fps = sample.framesPerSecond;
    if (fps && std::isfinite(*fps) && *fps >= 0 &&
        (!counts_.minimumFramesPerSecond || *fps < *counts_.minimumFramesPerSecond)) {
      counts_.minimumFramesPerSecond = fps;
    }
  }
  return true;
}

void ConnectionHealthAccumulator::markConnected(UtcTime time) {
  observe(time);
  // A repeated call keeps the original start of the interval.
  if (connected_) return;
  if (everConnected_ && awaitingRecovery_ && interruptedAt_) {
    const auto recovery = time - *interruptedAt_;
    // A time before the interruption counts as no recovery, though the connection still becomes
    // connected. Down at 10.0 s and up at 12.5 s adds 2500 ms.
    if (recovery.count() >= 0) {
      const std::int64_t ms = duration_cast<milliseconds>(recovery).count();
      ++counts_.connectionRecoveries;
      totalRecoveryMs_ += ms;
      if (!counts_.maximumRecoveryDurationMs || ms > *counts_.maximumRecoveryDurationMs) {
        counts_.maximumRecoveryDurationMs = ms;
      }
    }
  }
  connected_ = true;
  connectedSince_ = time;
  everConnected_ = true;
  awaitingRecovery_ = false;
  interruptedAt_.reset();
}

void ConnectionHealthAccumulator::markInterrupted() {
  const UtcTime now = utcNow();
  observe(now);
  // A second interruption in a row is not counted and leaves interruptedAt_ alone, so the recovery
  // spans the whole outage.
  if (!connected_) return;
  endConnectedInterval(now);
  connected_ = false;
  awaitingRecovery_ = true;
  interruptedAt_ = now;
  ++counts_.connectionInterruptions;
}

void ConnectionHealthAccumulator::markClosed() {
  const UtcTime now = utcNow();
  observe(now);
  if (connected_) endConnectedInterval(now);
  connected_ = false;
  // Without this time a later markConnected counts no recovery, even if awaitingRecovery_ is still
  // set.
  interruptedAt_.reset();
}

ConnectionHealthSnapshot ConnectionHealthAccumulator::snapshot() const {
  ConnectionHealthSnapshot snapshot = counts_;
  if (firstObserved_ && lastObserved_ && *lastObserved_ >= *firstObserved_) {
    snapshot.observedSeconds = duration_cast<seconds>(*lastObserved_ - *firstObserved_).count();
  }
  auto connected = totalConnected_;
  // An open interval is counted up to the last observed time, not the current clock.
  if (connected_ && connectedSince_ && lastObserved_ && *lastObserved_ >= *connectedSince_) {
    connected += *lastObserved_ - *connectedSince_;
  }
  // Rounded down only after summing: two intervals of 1.6 s give 3 seconds, not 2.
  snapshot.connectedSeconds = duration_cast<seconds>(connected).count();
  if (counts_.connectionRecoveries > 0) {
    snapshot.averageRecoveryDurationMs =
        static_cast<double>(totalRecoveryMs_) / static_cast<double>(counts_.connectionRecoveries);
  }
  return snapshot;
}

}  // namespace orvane::session
