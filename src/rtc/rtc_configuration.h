// The peer-connection configuration map, read strictly.
//
// Keys: "iceServers" (list of {"urls": text or list of texts, "username",
// "credential"}), "sdpSemantics" ("unified-plan" only), "bundlePolicy"
// ("balanced", "max-compat", "max-bundle"), "rtcpMuxPolicy" ("require",
// "negotiate"), "iceTransportPolicy" ("all", "relay"),
// "continualGatheringPolicy" ("gather_once", "gather_continually").
//
// The continual gathering policy is read and kept; webrtcbin gathers once
// and trickles what its agent finds later either way.
//
// On a live connection only the ICE servers and the transport policy can
// change: new TURN servers are added (a removed one stays in use until the
// connection ends), a changed STUN server is used by the next gathering.
// The bundle and RTCP-mux policies are fixed at creation; asking to change
// them is an ArgumentError.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/value.h"

namespace orvane::rtc {

struct RtcIceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;
  friend bool operator==(const RtcIceServer&, const RtcIceServer&) = default;
};

struct RtcConfiguration {
  std::vector<RtcIceServer> iceServers;
  std::string bundlePolicy = "balanced";
  std::string rtcpMuxPolicy = "require";
  std::string iceTransportPolicy = "all";
  std::string continualGatheringPolicy = "gather_once";

  // ArgumentError for unknown keys, wrong kinds or unknown values.
  static RtcConfiguration fromMap(const ValueMap& map);
  friend bool operator==(const RtcConfiguration&, const RtcConfiguration&) = default;
};

}  // namespace orvane::rtc
