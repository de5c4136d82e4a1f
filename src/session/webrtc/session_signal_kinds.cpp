/*
 * Sorts signal types into two independent groups and gives each type a fixed name. The groups
 * overlap without being equal: iceCandidate is ordered but not recorded, while ping and pong are
 * recorded but not ordered.
 */
#include "session/webrtc/session_signal_kinds.h"

namespace orvane::session {

using protocol::SignalType;

// A type not listed here counts as unordered, so a new signal that touches the peer connection has
// to be added.
bool isOrderedSignal(SignalType type) {
  return type == SignalType::offer || type == SignalType::answer || type == SignalType::iceCandidate ||
         type == SignalType::hello || type == SignalType::hangUp;
}

bool isRecoverySignal(SignalType type) {
  return type == SignalType::hello || type == SignalType::offer || type == SignalType::answer ||
         type == SignalType::ping || type == SignalType::pong || type == SignalType::hangUp;
}

// The views point to string literals, so they stay valid for the whole run.
std::string_view signalTypeName(SignalType type) {
  switch (type) {
    case SignalType::hello: return "hello";
    case SignalType::peerJoined: return "peerJoined";
    case SignalType::offer: return "offer";
    case SignalType::answer: return "answer";
    case SignalType::iceCandidate: return "iceCandidate";
    case SignalType::sourceList: return "sourceList";
    case SignalType::sourceThumbnail: return "sourceThumbnail";
    case SignalType::selectSource: return "selectSource";
    case SignalType::sourceChanged: return "sourceChanged";
    case SignalType::controlAvailability: return "controlAvailability";
    case SignalType::hangUp: return "hangUp";
    case SignalType::ping: return "ping";
    case SignalType::pong: return "pong";
    case SignalType::error: return "error";
  }
  // Reached only for a value that matches none of the cases; the switch has no default.
  return "unknown";
}

}  // namespace orvane::session
