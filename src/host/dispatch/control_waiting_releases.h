// The releases of keys and buttons that found the control queue full, each
// waiting to be carried out with its own message in its turn. Per key or
// button they wait in arrival order, and one after another that are alike
// (the same fields but the sequence) are kept once with their count, so a
// flood of one release costs nothing per message here.
//
// What waits is bounded: the latest release of each key or button, plus at
// most kMaximumEarlierReleases earlier ones that differ from the release
// after them. Past that bound an earlier release is given up (answered
// rejected in its turn, never carried out with another's point or
// modifiers); the latest one of its key or button still waits behind it, so
// nothing is left held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

#include "protocol/control_message.h"

namespace orvane::host {

inline constexpr std::size_t kMaximumEarlierReleases = 1000;

class WaitingReleases {
 public:
  // target: the key or button that release lets go of.
  void add(std::uint32_t target, const protocol::ControlMessage& release);
  // The oldest release of target that waits, carrying sequence; none when it
  // was given up. Only for a target with a release waiting.
  std::optional<protocol::ControlMessage> take(std::uint32_t target, std::int64_t sequence);
  void clear();

 private:
  // Releases alike, one after another; no release once given up.
  struct Run {
    std::optional<protocol::ControlMessage> release;
    std::size_t count = 1;
  };

  std::unordered_map<std::uint32_t, std::list<Run>> runs_;
  // Runs that keep a release and are not the last of their target.
  std::size_t earlier_ = 0;
};

}  // namespace orvane::host
