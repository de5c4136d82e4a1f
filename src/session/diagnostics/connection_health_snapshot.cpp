/*
 * Turns the counters and measurements of a snapshot into the ordered map that is stored. toJson
 * writes the counters first, zeros included, and then appends the optional measurements that hold
 * a value. Reals pass through roundToTenth only on the way out, so the snapshot keeps its full
 * precision.
 */
#include "session/diagnostics/connection_health_snapshot.h"

#include <cmath>

namespace orvane::session {

// std::round ignores the current floating-point rounding mode. For 2.34 the steps are 23.4, 23 and
// 2.3.
double roundToTenth(double x) { return std::round(x * 10) / 10; }

ValueMap ConnectionHealthSnapshot::toJson() const {
  // The order of these entries is the stored order, so moving or inserting one changes the record.
  ValueMap json{
      {"observedSeconds", observedSeconds},
      {"connectedSeconds", connectedSeconds},
      {"samples", samples},
      {"routeSamples", ValueMap{{"direct", routeDirect}, {"relay", routeRelay}, {"unknown", routeUnknown}}},
      {"relayTransportSamples", ValueMap{{"udp", relayUdp},
                                         {"tcp", relayTcp},
                                         {"tls", relayTls},
                                         {"tls443", relayTls443},
                                         {"unknown", relayUnknown}}},
      {"qualitySamples",
       ValueMap{
           {"good", qualityGood}, {"degraded", qualityDegraded}, {"poor", qualityPoor}, {"unknown", qualityUnknown}}},
      {"videoSamples", ValueMap{{"inactive", videoInactive},
                                {"waiting", videoWaiting},
                                {"flowing", videoFlowing},
                                {"stalled", videoStalled}}},
      {"stallEvents", stallEvents},
      {"routeChanges", routeChanges},
      {"connectionInterruptions", connectionInterruptions},
      {"connectionRecoveries", connectionRecoveries},
      {"networkPathRenderedFrameRecoveries", 0},
      {"sourceSwitchRenderedFrames", 0},
      {"controlAcknowledgements", 0},
      {"sourceSelectionAcknowledgements", 0},
  };
  // Leaving the key out lets a reader tell a value that was not measured from a measured 0.
  auto putReal = [&json](const char* key, const std::optional<double>& value) {
    if (value) json.append(key, roundToTenth(*value));
  };
  // No rounding here, and the value stays an integer in the map.
  auto putInteger = [&json](const char* key, const std::optional<std::int64_t>& value) {
    if (value) json.append(key, *value);
  };
  // These fields follow the counters in the order of the calls.
  putReal("averageRecoveryDurationMs", averageRecoveryDurationMs);
  putInteger("maximumRecoveryDurationMs", maximumRecoveryDurationMs);
  putReal("maximumRoundTripTimeMs", maximumRoundTripTimeMs);
  putReal("maximumPacketLossPercent", maximumPacketLossPercent);
  putReal("maximumJitterMs", maximumJitterMs);
  putInteger("minimumVideoBitrateKbps", minimumVideoBitrateKbps);
  putReal("minimumFramesPerSecond", minimumFramesPerSecond);
  return json;
}

}  // namespace orvane::session
