// Keeps one hosting session authorised: renews its room lease and TURN
// credentials before they run out, retries failed renewals on a fixed
// schedule, hands new ICE servers to the session, and ends the session's
// authorisation when the lease expires or the control server refuses the
// renewal for good. It knows nothing of HTTP or WebRTC: it works through
// its callbacks.
//
// Times are milliseconds on the server's clock as far as the room ticket
// tells it (its server time plus a stopwatch), else the UTC clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/future.h"
#include "core/async/timer.h"
#include "protocol/ice_server.h"
#include "session/credentials/credentials_diagnostics.h"
#include "session/records/room_ticket.h"
#include "session/records/session_credentials.h"
#include "session/transport/session_authorization_termination.h"

namespace orvane::session {

class SessionCredentialRefresher : public std::enable_shared_from_this<SessionCredentialRefresher> {
 public:
  using LoadCredentials = std::function<Future<SessionCredentials>()>;
  using IceServersHandler =
      std::function<Future<void>(std::vector<protocol::IceServer> iceServers, bool restartIce)>;
  using AuthorizationTerminationHandler =
      std::function<Future<void>(SessionAuthorizationTermination)>;

  static constexpr std::int64_t kAuthorizationRenewalMarginMs = 1'800'000;
  static constexpr std::int64_t kTurnRenewalMarginMs = 600'000;
  static constexpr std::int64_t kRetryDelaysMs[] = {30'000, 60'000, 120'000, 240'000, 300'000};
  static constexpr std::int64_t kMinimumTimerMs = 1'000;

  // Arms nothing.
  static std::shared_ptr<SessionCredentialRefresher> create(
      const RoomTicket& ticket, LoadCredentials load, IceServersHandler onIceServers,
      AuthorizationTerminationHandler onAuthorizationTermination,
      CredentialsDiagnosticRecorder recordDiagnostic = appCredentialsDiagnostics());

  SessionCredentialRefresher(const SessionCredentialRefresher&) = delete;
  SessionCredentialRefresher& operator=(const SessionCredentialRefresher&) = delete;

  // Arms the deadline and the first renewal; once.
  void start();
  // One renewal now, unless closed or one is running. Never fails.
  Future<void> refreshNow();
  // Stops both timers; no callback is called afterwards.
  void close();

  bool isClosed() const { return closed_; }

 private:
  SessionCredentialRefresher(const RoomTicket& ticket, LoadCredentials load,
                             IceServersHandler onIceServers,
                             AuthorizationTerminationHandler onAuthorizationTermination,
                             CredentialsDiagnosticRecorder recordDiagnostic);

  std::int64_t nowMs() const;
  bool expireIfDue();
  void endAuthorization(SessionAuthorizationTermination termination);
  void armDeadline();
  void acceptAuthorizationExpiry(std::int64_t expiresAtMs);
  void scheduleNextRenewal();
  void setRefreshTimer(std::int64_t delayMs);
  void scheduleRetry();
  Task<void> runRefresh();
  Task<void> renew();
  void handleFailure(std::exception_ptr error);

  LoadCredentials load_;
  IceServersHandler onIceServers_;
  AuthorizationTerminationHandler onAuthorizationTermination_;
  CredentialsDiagnosticRecorder recordDiagnostic_;

  std::optional<std::int64_t> serverNowAtCreationMs_;
  TimePoint createdAt_;
  std::int64_t authorizationExpiryMs_;
  std::optional<std::int64_t> turnExpiryMs_;
  Timer refreshTimer_;
  Timer deadlineTimer_;
  int failures_ = 0;
  bool started_ = false;
  bool refreshing_ = false;
  bool closed_ = false;
  bool terminated_ = false;
};

}  // namespace orvane::session
