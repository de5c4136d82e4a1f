// The limits and timings of a remote session in one place, each with the
// reason for it. The session takes them as its own members.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/async/loop.h"

namespace orvane::session {

struct WebRtcSessionLimits {
  // Signed envelopes older or newer than this are replays or forgeries, not
  // clock drift between two devices of one user.
  static constexpr std::int64_t kMaxClockSkewMs = 600'000;
  // Signals held until the peer's identity is verified: enough for an offer
  // and its candidates, not a flood from an unverified sender.
  static constexpr std::size_t kMaxHeldSignals = 32;
  // Message ids remembered to drop duplicates the signaling server delivers
  // twice; the oldest go first.
  static constexpr std::size_t kMaxRememberedMessageIds = 2'048;
  // One data-channel packet either way; larger ones are refused whole, never
  // cut.
  static constexpr std::size_t kMaxPacketBytes = 262'144;
  // Sources sent in one list, so the list fits in one packet.
  static constexpr std::size_t kMaxListedSources = 256;
  // Applications sent in one list; more are reported as truncated.
  static constexpr std::size_t kMaxListedApplications = 256;
  // Icons sent with one application list, and their bytes together, so the
  // list's packet stays under kMaxPacketBytes.
  static constexpr std::size_t kMaxListedIcons = 32;
  static constexpr std::size_t kMaxIconBytes = 131'072;
  // ICE candidates held until the remote description is set, by count and by
  // bytes, so a peer cannot make the host hoard them.
  static constexpr std::size_t kMaxHeldCandidates = 256;
  static constexpr std::size_t kMaxHeldCandidateBytes = 262'144;
  // One candidate line and its media id; real ones are far smaller.
  static constexpr std::size_t kMaxCandidateBytes = 4'096;
  static constexpr std::size_t kMaxSdpMidBytes = 256;
  // The encoder's ceiling: sharp text on a phone without filling a home
  // uplink.
  static constexpr std::int64_t kVideoMaxBitrate = 6'000'000;
  static constexpr double kVideoMaxFramerate = 30;
  // The first ICE restart waits this long for the path to come back by
  // itself; at most kMaxIceRestartAttempts follow before the session fails.
  static constexpr Duration kFirstIceRestartDelay = std::chrono::seconds(2);
  static constexpr int kMaxIceRestartAttempts = 3;
  // How long an interrupted connection may take to recover before the
  // session reports it lost.
  static constexpr Duration kRecoveryDeadline = std::chrono::seconds(90);
  // An unanswered restart offer is sent again at most this often, and never
  // twice within kSignalResendGap when the phone's signal asks for it.
  static constexpr int kMaxOfferResends = 12;
  static constexpr Duration kSignalResendGap = std::chrono::milliseconds(500);
  // A first connection that takes longer failed; relayed paths get longer.
  static constexpr Duration kEstablishmentTimeout = std::chrono::seconds(20);
  static constexpr Duration kEstablishmentTimeoutWithTurn = std::chrono::seconds(45);
  // Restart requests from the phone closer together than this are one.
  static constexpr Duration kPeerRestartRequestGap = std::chrono::seconds(3);
  // How long reconnecting the signaling socket may take during recovery.
  static constexpr Duration kSignalingRefreshTimeout = std::chrono::seconds(10);
  // How often a video peer rebuild checks whether it is done.
  static constexpr Duration kVideoRebuildPoll = std::chrono::milliseconds(25);
  // How often the connection's statistics are sampled for diagnostics.
  static constexpr Duration kSamplingPeriod = std::chrono::seconds(2);
  // The encoder restart after an ICE restart: two off-and-on pulses this far
  // apart, each off for kVideoPulseInactive.
  static constexpr Duration kVideoPulseGap = std::chrono::milliseconds(400);
  static constexpr Duration kVideoPulseInactive = std::chrono::milliseconds(32);
  // At most one connection-health record per this time while connected.
  static constexpr std::chrono::seconds kHealthRecordGap{60};
};

}  // namespace orvane::session
