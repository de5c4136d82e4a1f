// The connection states of the signaling transport and the close of its
// current socket as the server (or the network) ended it.
#pragma once

#include <optional>
#include <string>

#include "session/transport/session_authorization_termination.h"

namespace orvane::session {

enum class SignalingConnectionState {
  disconnected,
  connecting,
  connected,
  failed,
  authorizationLost,
  closed
};

struct SignalingCloseEvent {
  // Both as the WebSocket reported them; absent when the connection ended
  // without a close frame.
  std::optional<int> closeCode;
  std::optional<std::string> closeReason;

  // The end of the session's authorisation that the close code announces
  // (4003, 4004, 4006, 4007, 4008), or none.
  std::optional<SessionAuthorizationTermination> authorizationTermination() const;

  friend bool operator==(const SignalingCloseEvent&, const SignalingCloseEvent&) = default;
};

}  // namespace orvane::session
