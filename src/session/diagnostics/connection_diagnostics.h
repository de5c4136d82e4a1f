// One statistics sample of a session's peer connection: the network path the
// media takes, how healthy it is and whether the sent video advances.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::session {

// A UTC instant with microsecond precision.
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// The loop's UTC clock (virtual on the fake loop).
UtcTime utcNow();

enum class ConnectionRoute { unknown, direct, relay };
enum class ConnectionRelayTransport { none, udp, tcp, tls, tls443, unknown };
enum class ConnectionQuality { unknown, good, degraded, poor };
enum class VideoFlowState { inactive, waiting, flowing, stalled };

// The member names ("unknown", "tls443", "flowing", ...): the texts the
// health records count under.
std::string_view toString(ConnectionRoute route);
std::string_view toString(ConnectionRelayTransport transport);
std::string_view toString(ConnectionQuality quality);
std::string_view toString(VideoFlowState flow);

struct ConnectionDiagnostics {
  UtcTime sampledAt{};
  ConnectionRoute route = ConnectionRoute::unknown;
  ConnectionQuality quality = ConnectionQuality::unknown;
  VideoFlowState videoFlow = VideoFlowState::inactive;
  std::optional<double> roundTripTimeMs;
  // 0 to 100.
  std::optional<double> packetLossPercent;
  std::optional<double> jitterMs;
  std::optional<std::int64_t> bitrateKbps;
  std::optional<double> framesPerSecond;
  ConnectionRelayTransport relayTransport = ConnectionRelayTransport::none;

  // The empty sample: the epoch, everything unknown, inactive or absent.
  static ConnectionDiagnostics initial() { return {}; }

  friend bool operator==(const ConnectionDiagnostics&, const ConnectionDiagnostics&) = default;
};

}  // namespace orvane::session
