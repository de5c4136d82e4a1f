// Builders of statistics report entries for the analyzer's tests.
#pragma once

#include <string>
#include <utility>

#include "rtc/rtc_types.h"

namespace orvane::session::testing {

inline rtc::StatsReport entry(std::string id, std::string type, ValueMap values) {
  return rtc::StatsReport{std::move(id), std::move(type), 0, std::move(values)};
}

// The type is fixed to "local-candidate", so a remote candidate has to be built with entry()
// directly.
inline rtc::StatsReport candidate(std::string id, std::string candidateType, ValueMap more = {}) {
  more.set("candidateType", std::move(candidateType));
  return entry(std::move(id), "local-candidate", std::move(more));
}

// local and remote are the ids of other entries, so a test that wants the pair resolved must add
// candidates with exactly these ids to the same report.
inline rtc::StatsReport pair(std::string id, std::string local, std::string remote, ValueMap more = {}) {
  more.set("localCandidateId", std::move(local));
  more.set("remoteCandidateId", std::move(remote));
  return entry(std::move(id), "candidate-pair", std::move(more));
}

}  // namespace orvane::session::testing
