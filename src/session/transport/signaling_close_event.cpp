/*
 * Translates a WebSocket close code into the end of the session's authorisation, or into none.
 * Codes outside the switch, such as 4001 or 4005, give no termination.
 */
#include "session/transport/signaling_close_event.h"

namespace orvane::session {

std::optional<SessionAuthorizationTermination> SignalingCloseEvent::authorizationTermination()
    const {
  // A connection lost without a close frame says nothing about the authorisation, so it does not
  // end it.
  if (!closeCode) return std::nullopt;
  using Reason = SessionAuthorizationTerminationReason;
  // Both stay unset here because each matching case assigns them and default returns before they
  // are read.
  Reason reason;
  const char* code;
  switch (*closeCode) {
    case 4003:
      reason = Reason::revoked;
      code = "authorization_revoked";
      break;
    case 4004:
      reason = Reason::expired;
      code = "authorization_expired";
      break;
    case 4006:
      reason = Reason::revoked;
      code = "account_session_ended";
      break;
    case 4007:
      reason = Reason::revoked;
      code = "account_session_replaced";
      break;
    case 4008:
      reason = Reason::expired;
      code = "account_access_ended";
      break;
    default:
      return std::nullopt;
  }
  return SessionAuthorizationTermination{.reason = reason,
                                         .statusCode = std::nullopt,
                                         .code = code,
                                         .webSocketCloseCode = closeCode,
                                         .webSocketCloseReason = closeReason};
}

}  // namespace orvane::session
