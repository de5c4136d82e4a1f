// Counts the local ICE candidates of the current gathering round by type,
// transport protocol and relay TCP type, for the "ice-gathering" record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/value.h"

namespace orvane::session {

class IceGatheringDiagnostics {
 public:
  struct Counts {
    std::int64_t total = 0;
    std::int64_t host = 0;
    std::int64_t serverReflexive = 0;
    std::int64_t peerReflexive = 0;
    std::int64_t relay = 0;
    std::int64_t unknownType = 0;
    std::int64_t udp = 0;
    std::int64_t tcp = 0;
    std::int64_t unknownProtocol = 0;
    std::int64_t relayTcpActive = 0;
    std::int64_t relayTcpPassive = 0;
    std::int64_t relayTcpSimultaneousOpen = 0;
    std::int64_t relayTcpUnknown = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
  };

  // Clears the counts at the start of a gathering round.
  void reset() { counts_ = {}; }
  // Counts one candidate line ("candidate:1 1 udp 2122 10.0.0.2 5000 typ
  // host"); an absent or blank line counts nothing.
  void record(std::optional<std::string_view> candidateLine);
  // {"total", "candidateTypeCounts", "candidateProtocolCounts",
  //  "relayCandidateTcpTypeCounts"}
  ValueMap toJson() const;

  const Counts& counts() const { return counts_; }

 private:
  Counts counts_;
};

}  // namespace orvane::session
