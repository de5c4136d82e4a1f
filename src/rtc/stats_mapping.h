// Turns webrtcbin's statistics into the standard report: standard type and
// camelCase member names, and what webrtcbin 1.22 gets wrong or lacks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value.h"
#include "rtc/rtc_types.h"

namespace orvane::rtc {

// One statistics structure as webrtcbin gives it: its id, its type's nick
// ("outbound-rtp", "candidate-pair", ...) and its fields under their
// GStreamer names ("bytes-sent", "local-candidate-id", ...).
struct RawStats {
  std::string id;
  std::string type;
  double timestampMs = 0;
  ValueMap fields;
};

// Counts the pipeline keeps that webrtcbin does not report.
struct PipelineCounters {
  std::uint64_t framesEncoded = 0;
  std::uint64_t retransmittedPacketsSent = 0;
};

// "bytes-sent" -> "bytesSent".
std::string camelCase(std::string_view name);

// The standard report:
// - names in camelCase, the type's standard name ("local-candidate", ...);
// - candidate pairs name their local and remote candidates the right way
//   round (webrtcbin 1.22 swaps them), and carry "state" "succeeded",
//   "nominated" and "selected" for the pair the transport selected;
// - the transport names its selected pair ("selectedCandidatePairId");
// - "currentRoundTripTime" of the selected pair comes from the
//   "remote-inbound-rtp" round-trip time when webrtcbin gives none;
// - video "outbound-rtp" entries carry "kind"/"mediaType" "video", and
//   "framesEncoded" and "retransmittedPacketsSent" from the pipeline;
// - a local relay candidate carries the configured TURN server's URL and its
//   transport as "url" and "relayProtocol" (webrtcbin gives the bare server
//   address and "none"). turnUrls: the configured TURN URLs in their
//   standard form ("turn:host:port?transport=tcp"), without credentials.
std::vector<StatsReport> standardStats(const std::vector<RawStats>& raw, const PipelineCounters& counters,
                                       const std::vector<std::string>& turnUrls = {});

}  // namespace orvane::rtc
