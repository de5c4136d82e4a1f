// How a session's authorisation ended. The signaling socket's close codes,
// the server's hang-up signals and the credential refresher's terminal
// refusals all report it in this one form, so a session acts on it once.
#pragma once

#include <optional>
#include <string>

namespace orvane::session {

enum class SessionAuthorizationTerminationReason { expired, revoked };

struct SessionAuthorizationTermination {
  SessionAuthorizationTerminationReason reason = SessionAuthorizationTerminationReason::revoked;
  // The HTTP status of the control server's refusal (credential refresher).
  std::optional<int> statusCode = std::nullopt;
  // The server's code for it, such as "session_revoked".
  std::optional<std::string> code = std::nullopt;
  // The WebSocket close code and reason that ended it (signaling transport).
  std::optional<int> webSocketCloseCode = std::nullopt;
  std::optional<std::string> webSocketCloseReason = std::nullopt;

  friend bool operator==(const SessionAuthorizationTermination&,
                         const SessionAuthorizationTermination&) = default;
};

}  // namespace orvane::session
