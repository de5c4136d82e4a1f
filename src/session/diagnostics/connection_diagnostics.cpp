/*
 * Supplies the sample's clock reading and the fixed texts of its enums. Each switch names all
 * members and has no default, so a compiler can warn when a new one is left out; the return after
 * it serves values outside the enum.
 */
#include "session/diagnostics/connection_diagnostics.h"

#include "core/clock.h"

namespace orvane::session {

// Wraps the count of microseconds since the epoch without rounding: 1'773'144'000'000'000 becomes
// 2026-03-10T12:00:00Z.
UtcTime utcNow() { return UtcTime(std::chrono::microseconds(utcNowMicroseconds())); }

std::string_view toString(ConnectionRoute route) {
  switch (route) {
    case ConnectionRoute::unknown:
      return "unknown";
    case ConnectionRoute::direct:
      return "direct";
    case ConnectionRoute::relay:
      return "relay";
  }
  return "unknown";
}

std::string_view toString(ConnectionRelayTransport transport) {
  switch (transport) {
    case ConnectionRelayTransport::none:
      return "none";
    case ConnectionRelayTransport::udp:
      return "udp";
    case ConnectionRelayTransport::tcp:
      return "tcp";
    case ConnectionRelayTransport::tls:
      return "tls";
    case ConnectionRelayTransport::tls443:
      return "tls443";
    case ConnectionRelayTransport::unknown:
      return "unknown";
  }
  return "unknown";
}

std::string_view toString(ConnectionQuality quality) {
  switch (quality) {
    case ConnectionQuality::unknown:
      return "unknown";
    case ConnectionQuality::good:
      return "good";
    case ConnectionQuality::degraded:
      return "degraded";
    case ConnectionQuality::poor:
      return "poor";
  }
  return "unknown";
}

std::string_view toString(VideoFlowState flow) {
  switch (flow) {
    case VideoFlowState::inactive:
      return "inactive";
    case VideoFlowState::waiting:
      return "waiting";
    case VideoFlowState::flowing:
      return "flowing";
    case VideoFlowState::stalled:
      return "stalled";
  }
  // VideoFlowState has no unknown member, so the fallback is "inactive", the same state an empty
  // sample has.
  return "inactive";
}

}  // namespace orvane::session
