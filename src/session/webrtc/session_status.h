// The status model of a remote session: the phase it is in, the sentence
// shown for it and, for the end, why it ended.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::session {

enum class SessionRole { host };
enum class SessionPhase { idle, signaling, waitingForPeer, negotiating, connecting, connected, reconnecting, failed, closed };
// local: this side closed; peer: the phone or the server hung up;
// transport: the peer connection reported itself closed.
enum class SessionCloseReason { local, peer, transport };

// The member names, such as "waitingForPeer".
std::string_view toString(SessionPhase phase);
std::string_view toString(SessionCloseReason reason);

struct SessionStatus {
  SessionPhase phase = SessionPhase::idle;
  std::string message;
  std::optional<SessionCloseReason> closeReason;
  friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};

// The sentences of the statuses.
namespace status_text {
inline constexpr std::string_view kSignaling = "Connecting to signaling…";
inline constexpr std::string_view kWaitingForPeer = "Waiting for the other device…";
inline constexpr std::string_view kNegotiating = "Negotiating a secure stream…";
inline constexpr std::string_view kConnecting = "Establishing a secure connection…";
inline constexpr std::string_view kConnected = "Connected";
inline constexpr std::string_view kReconnecting = "Restoring the connection…";
inline constexpr std::string_view kNetworkChanged = "Network changed. Restoring connection…";
inline constexpr std::string_view kNegotiationFailed = "Could not negotiate the WebRTC connection";
inline constexpr std::string_view kRestartFailed = "Could not restart the WebRTC connection";
inline constexpr std::string_view kRestoreFailed = "Could not restore the WebRTC connection";
inline constexpr std::string_view kEstablishFailed = "Could not establish the WebRTC connection";
inline constexpr std::string_view kSignalingFailed = "Signaling connection failed";
inline constexpr std::string_view kSignalChainFailed = "Could not process signaling";
inline constexpr std::string_view kClosed = "Session closed";
}  // namespace status_text

}  // namespace orvane::session
