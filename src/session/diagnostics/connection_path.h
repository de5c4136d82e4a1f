// The network path of a statistics report: the selected candidate pair, its
// route, relay transport and round-trip time.
#pragma once

#include <optional>
#include <vector>

#include "rtc/rtc_types.h"
#include "session/diagnostics/connection_diagnostics.h"

namespace orvane::session {

struct ConnectionPath {
  ConnectionRoute route = ConnectionRoute::unknown;
  ConnectionRelayTransport relayTransport = ConnectionRelayTransport::none;
  std::optional<double> roundTripTimeMs;
};

ConnectionPath connectionPathOf(const std::vector<rtc::StatsReport>& report);

// The transport between a relay candidate and its TURN server; unknown when
// the candidate is missing or says nothing usable.
ConnectionRelayTransport relayTransportOf(const rtc::StatsReport* relayCandidate);

}  // namespace orvane::session
