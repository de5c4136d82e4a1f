// What this build contributes to every WebRTC session: its ICE servers, its
// ICE transport policy and the start-up of the WebRTC engine.
#pragma once

#include <string>
#include <vector>

#include "core/async/future.h"
#include "protocol/ice_server.h"

namespace orvane::session {

// A copy of the servers of the room ticket; the build adds none of its own.
std::vector<protocol::IceServer> resolveBuildIceServers(const std::vector<protocol::IceServer>& servers);

// "all": relay-only transport is never forced.
std::string resolveBuildIceTransportPolicy();

// Awaited once by the entry point before anything uses WebRTC. The engine is
// initialised with options only when the build has some; this build has
// none, so it completes at once without asking the engine.
Future<void> initializeBuildWebRtc();

}  // namespace orvane::session
