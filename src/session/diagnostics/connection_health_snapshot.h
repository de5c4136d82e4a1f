// A summary of one session's connection health, as the "health" record
// stores it.
#pragma once

#include <cstdint>
#include <optional>

#include "core/value.h"

namespace orvane::session {

struct ConnectionHealthSnapshot {
  std::int64_t observedSeconds = 0;
  std::int64_t connectedSeconds = 0;
  std::int64_t samples = 0;
  std::int64_t routeDirect = 0;
  std::int64_t routeRelay = 0;
  std::int64_t routeUnknown = 0;
  std::int64_t relayUdp = 0;
  std::int64_t relayTcp = 0;
  std::int64_t relayTls = 0;
  std::int64_t relayTls443 = 0;
  std::int64_t relayUnknown = 0;
  std::int64_t qualityGood = 0;
  std::int64_t qualityDegraded = 0;
  std::int64_t qualityPoor = 0;
  std::int64_t qualityUnknown = 0;
  std::int64_t videoInactive = 0;
  std::int64_t videoWaiting = 0;
  std::int64_t videoFlowing = 0;
  std::int64_t videoStalled = 0;
  std::int64_t stallEvents = 0;
  std::int64_t routeChanges = 0;
  std::int64_t connectionInterruptions = 0;
  std::int64_t connectionRecoveries = 0;
  // Absent without recoveries.
  std::optional<double> averageRecoveryDurationMs;
  std::optional<std::int64_t> maximumRecoveryDurationMs;
  std::optional<double> maximumRoundTripTimeMs;
  std::optional<double> maximumPacketLossPercent;
  std::optional<double> maximumJitterMs;
  // From flowing samples only.
  std::optional<std::int64_t> minimumVideoBitrateKbps;
  std::optional<double> minimumFramesPerSecond;

  // The record's fields in their stored order; absent values are left out,
  // reals are rounded to one decimal place.
  ValueMap toJson() const;

  friend bool operator==(const ConnectionHealthSnapshot&, const ConnectionHealthSnapshot&) = default;
};

// x rounded to one decimal place, halves away from zero.
double roundToTenth(double x);

}  // namespace orvane::session
