/*
 * Turns the phases and close reasons of a session into fixed names, which live in static storage,
 * so the returned views stay valid.
 */
#include "session/webrtc/session_status.h"

namespace orvane::session {

std::string_view toString(SessionPhase phase) {
  switch (phase) {
    case SessionPhase::idle: return "idle";
    case SessionPhase::signaling: return "signaling";
    case SessionPhase::waitingForPeer: return "waitingForPeer";
    case SessionPhase::negotiating: return "negotiating";
    case SessionPhase::connecting: return "connecting";
    case SessionPhase::connected: return "connected";
    case SessionPhase::reconnecting: return "reconnecting";
    case SessionPhase::failed: return "failed";
    case SessionPhase::closed: return "closed";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so compilers
  // that check enum switches can point out a missing case.
  return "idle";
}

std::string_view toString(SessionCloseReason reason) {
  switch (reason) {
    case SessionCloseReason::local: return "local";
    case SessionCloseReason::peer: return "peer";
    case SessionCloseReason::transport: return "transport";
  }
  return "local";
}

}  // namespace orvane::session
