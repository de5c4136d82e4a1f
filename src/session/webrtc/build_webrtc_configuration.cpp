/*
 * Supplies fixed WebRTC settings: the given servers unchanged, the "all" policy and a start-up
 * that is already complete.
 */
#include "session/webrtc/build_webrtc_configuration.h"

namespace orvane::session {

std::vector<protocol::IceServer> resolveBuildIceServers(const std::vector<protocol::IceServer>& servers) {
  return servers;
}

std::string resolveBuildIceTransportPolicy() { return "all"; }

Future<void> initializeBuildWebRtc() { return makeReadyFuture(); }

}  // namespace orvane::session
