/*
 * Keeps a session's authorization and TURN credentials renewed with two one-shot timers: one
 * starts the next renewal, the other ends the session when its authorization expires. A successful
 * renewal moves the deadline, hands over ICE servers if it brought TURN credentials, and sets the
 * next renewal; a failed one is retried or, on a final refusal, ends the session. closed_ is the
 * gate shared by all paths and is checked again after awaits, since the session can end while one
 * is pending. Ending closes the refresher before the handler is told, so the handler is called at
 * most once.
 */
#include "session/credentials/session_credential_refresher.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/async/loop.h"
#include "core/errors.h"
#include "core/text.h"
#include "session/control_plane/control_plane_exception.h"

namespace orvane::session {

namespace {

// Rounds down for a positive divisor: -1500 by 1000 truncates to -1 with remainder -500, which
// gives -2.
std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if (value % divisor < 0) --quotient;
  return quotient;
}

bool isTurnUrl(const std::string& url) {
  return url.starts_with("turn:") || url.starts_with("turns:");
}

// One TURN URL in one server is enough; an empty list or one with only STUN URLs gives false.
bool containsTurn(const std::vector<protocol::IceServer>& servers) {
  return std::any_of(servers.begin(), servers.end(), [](const protocol::IceServer& server) {
    return std::any_of(server.urls().begin(), server.urls().end(), isTurnUrl);
  });
}

std::optional<ControlPlaneException> refusalOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ControlPlaneException& refusal) {
    return refusal;
  } catch (...) {
    return std::nullopt;
  }
}

bool isTerminalStatus(int status) {
  return status == 401 || status == 403 || status == 404 || status == 410;
}

// The code outweighs the status, and its case does not matter: a 410 whose code contains "revoked"
// counts as revoked, a 401 with "token_expired" as expired. Without a telling code, 410 means
// expired and the other terminal statuses mean revoked.
SessionAuthorizationTerminationReason terminalReason(const ControlPlaneException& refusal) {
  const std::string code = asciiLower(refusal.code().value_or(""));
  if (code.find("revok") != std::string::npos)
    return SessionAuthorizationTerminationReason::revoked;
  if (code.find("expired") != std::string::npos)
    return SessionAuthorizationTerminationReason::expired;
  if (refusal.statusCode() == 410) return SessionAuthorizationTerminationReason::expired;
  return SessionAuthorizationTerminationReason::revoked;
}

// When a credential's renewal margin is already past (its lifetime is
// shorter than the margin), renewing at once would be answered with another
// such credential, and so on every second. Renewing halfway through what is
// left keeps the renewals spaced while still ahead of the expiry.
std::int64_t renewalTimeMs(std::int64_t expiryMs, std::int64_t marginMs, std::int64_t nowMs) {
  // With a margin of 60'000, a credential with 100'000 ms left is renewed in 40'000, and one with
  // 40'000 left in 20'000. An expired one is due now.
  if (expiryMs <= nowMs) return nowMs;
  const std::int64_t remaining = expiryMs - nowMs;
  if (remaining > marginMs) return expiryMs - marginMs;
  return nowMs + remaining / 2;
}

// Expiries come from the server and may lie absurdly far ahead; a timer
// further out than this fires early and is set again (the deadline) or
// renews early (the refresh).
constexpr std::int64_t kLongestTimerMs = 2'592'000'000;

// Times already past become a delay of 0, and the upper bound is 30 days.
std::chrono::milliseconds timerDelay(std::int64_t delayMs) {
  return std::chrono::milliseconds(std::clamp<std::int64_t>(delayMs, 0, kLongestTimerMs));
}

}  // namespace

std::shared_ptr<SessionCredentialRefresher> SessionCredentialRefresher::create(
    const RoomTicket& ticket, LoadCredentials load, IceServersHandler onIceServers,
    AuthorizationTerminationHandler onAuthorizationTermination,
    CredentialsDiagnosticRecorder recordDiagnostic) {
  return std::shared_ptr<SessionCredentialRefresher>(new SessionCredentialRefresher(
      ticket, std::move(load), std::move(onIceServers), std::move(onAuthorizationTermination),
      std::move(recordDiagnostic)));
}

// Sets no timer: weak_from_this() gives a usable pointer only once a shared_ptr owns the object,
// so arming waits for start() or refreshNow().
SessionCredentialRefresher::SessionCredentialRefresher(
    const RoomTicket& ticket, LoadCredentials load, IceServersHandler onIceServers,
    AuthorizationTerminationHandler onAuthorizationTermination,
    CredentialsDiagnosticRecorder recordDiagnostic)
    : load_(std::move(load)),
      onIceServers_(std::move(onIceServers)),
      onAuthorizationTermination_(std::move(onAuthorizationTermination)),
      recordDiagnostic_(std::move(recordDiagnostic)),
      serverNowAtCreationMs_(ticket.estimatedServerNowMs()),
      createdAt_(Loop::current().now()),
      authorizationExpiryMs_(ticket.expiresAtMs()),
      turnExpiryMs_(ticket.turnExpiresAtMs()) {}

std::int64_t SessionCredentialRefresher::nowMs() const {
  Loop& loop = Loop::current();
  // With a server estimate, time is that estimate plus the loop time elapsed since creation, so
  // the device's UTC clock plays no part. An estimate of 1'000'000 reads 1'002'500 after 2.5
  // seconds.
  if (serverNowAtCreationMs_) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(loop.now() - createdAt_);
    return *serverNowAtCreationMs_ + elapsed.count();
  }
  return floorDiv(loop.utcNowMicroseconds(), 1000);
}

// More than a test: when the expiry is reached, the exact millisecond included, it ends the
// authorization. A caller that gets true must stop.
bool SessionCredentialRefresher::expireIfDue() {
  if (nowMs() < authorizationExpiryMs_) return false;
  endAuthorization(
      SessionAuthorizationTermination{.reason = SessionAuthorizationTerminationReason::expired});
  return true;
}

void SessionCredentialRefresher::endAuthorization(SessionAuthorizationTermination termination) {
  if (closed_ || terminated_) return;
  terminated_ = true;
  // Closing first means that calls the handler makes back into this object find it closed and do
  // nothing.
  close();
  // The recorder is copied so that the completion callback does not need this object, which may be
  // gone before the handler's future completes.
  auto record = recordDiagnostic_;
  const auto recordFailure = [record](const std::exception_ptr& error) {
    record("authorization-callback-failed", ValueMap{{"errorType", errorTypeOf(error)}});
  };
  try {
    Future<void> handled = onAuthorizationTermination_(std::move(termination));
    handled.onComplete([handled, recordFailure] {
      if (handled.hasError()) recordFailure(handled.error());
    });
  } catch (...) {
    recordFailure(std::current_exception());
  }
}

void SessionCredentialRefresher::armDeadline() {
  const std::int64_t now = nowMs();
  const std::int64_t remaining = authorizationExpiryMs_ > now ? authorizationExpiryMs_ - now : 0;
  // A weak pointer, so a pending timer does not keep an abandoned refresher alive.
  std::weak_ptr<SessionCredentialRefresher> weak = weak_from_this();
  deadlineTimer_ = Timer::oneShot(timerDelay(remaining), [weak] {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    // The clock may have moved since the timer was set.
    if (!self->expireIfDue()) self->armDeadline();
  });
}

// The new expiry may already be past, in which case the session ends here; callers therefore check
// closed_ afterwards.
void SessionCredentialRefresher::acceptAuthorizationExpiry(std::int64_t expiresAtMs) {
  if (closed_) return;
  authorizationExpiryMs_ = expiresAtMs;
  if (!expireIfDue()) armDeadline();
}

void SessionCredentialRefresher::scheduleNextRenewal() {
  if (closed_) return;
  const std::int64_t now = nowMs();
  std::int64_t due = renewalTimeMs(authorizationExpiryMs_, kAuthorizationRenewalMarginMs, now);
  // The credential that needs renewing first sets the time, as one load renews both.
  if (turnExpiryMs_) due = std::min(due, renewalTimeMs(*turnExpiryMs_, kTurnRenewalMarginMs, now));
  setRefreshTimer(due - now);
}

void SessionCredentialRefresher::setRefreshTimer(std::int64_t delayMs) {
  if (closed_) return;
  std::weak_ptr<SessionCredentialRefresher> weak = weak_from_this();
  // The lower bound keeps a renewal that is due at once from firing without a pause. The future is
  // dropped because runRefresh() deals with a failed renewal itself.
  refreshTimer_ =
      Timer::oneShot(timerDelay(std::max(delayMs, kMinimumTimerMs)), [weak] {
        if (auto self = weak.lock()) (void)self->refreshNow();
      });
}

void SessionCredentialRefresher::scheduleRetry() {
  if (closed_) return;
  const std::int64_t now = nowMs();
  // Expired TURN credentials can no longer be saved by a quick retry, so they are forgotten, the
  // failure count starts over and the authorization alone sets the schedule.
  if (turnExpiryMs_ && now >= *turnExpiryMs_) {
    turnExpiryMs_.reset();
    failures_ = 0;
    scheduleNextRenewal();
    return;
  }
  // The first failure takes entry 0, the second entry 1, and further ones stay at the last entry.
  // Without the max, a count of 0 would wrap to a huge unsigned index.
  const std::size_t index = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::max(failures_, 1)) - 1, 0, std::size(kRetryDelaysMs) - 1);
  std::int64_t delay = kRetryDelaysMs[index];
  const std::int64_t limit =
      turnExpiryMs_ ? std::min(authorizationExpiryMs_, *turnExpiryMs_) : authorizationExpiryMs_;
  const std::int64_t remaining = limit - now;
  // A retry that would land on or after the nearest expiry is pulled to kMinimumTimerMs before it,
  // as long as more than that remains.
  if (remaining > kMinimumTimerMs && delay >= remaining) delay = remaining - kMinimumTimerMs;
  setRefreshTimer(delay);
}

void SessionCredentialRefresher::start() {
  if (closed_ || started_) return;
  started_ = true;
  if (expireIfDue()) return;
  armDeadline();
  scheduleNextRenewal();
}

Future<void> SessionCredentialRefresher::refreshNow() {
  // A call during a running refresh returns a completed future at once; it does not wait for that
  // refresh.
  if (closed_ || refreshing_) return makeReadyFuture();
  return runRefresh();
}

Task<void> SessionCredentialRefresher::runRefresh() {
  auto self = shared_from_this();
  started_ = true;
  if (expireIfDue()) co_return;
  armDeadline();
  // Drops the pending renewal, since this run sets the next one itself on success and on failure.
  refreshTimer_.cancel();
  refreshing_ = true;
  std::exception_ptr failure;
  try {
    Future<void> renewing = renew();
    co_await renewing;
  } catch (...) {
    failure = std::current_exception();
  }
  // refreshing_ is still true here, so a refreshNow() made from the recorder or the termination
  // handler starts no second run.
  if (failure) handleFailure(failure);
  refreshing_ = false;
}

Task<void> SessionCredentialRefresher::renew() {
  // Futures are named before they are awaited: GCC 12 mishandles
  // temporaries inside co_await expressions.
  Future<SessionCredentials> loading = load_();
  const SessionCredentials credentials = co_await loading;
  // The load may have taken long: credentials that arrive after closing or after the old expiry
  // are dropped, even if they are valid.
  if (closed_ || expireIfDue()) co_return;
  if (credentials.expiresAtMs() <= nowMs())
    throw FormatException("The refreshed session lease is already expired");

  if (const auto turnExpiry = credentials.turnExpiresAtMs()) {
    // Checked before anything is accepted, so a bad TURN configuration leaves both known expiries
    // as they were and is retried.
    if (!containsTurn(credentials.iceServers()) || nowMs() >= *turnExpiry) {
      throw FormatException("The refreshed TURN configuration is invalid");
    }
    acceptAuthorizationExpiry(credentials.expiresAtMs());
    if (closed_) co_return;
    Future<void> handingOver = onIceServers_(credentials.iceServers(), true);
    co_await handingOver;
    if (closed_) co_return;
    // Set only after the handler has taken the servers. If it fails, the old TURN expiry stays in
    // force for the retry, although the authorization deadline has already moved.
    turnExpiryMs_ = *turnExpiry;
    failures_ = 0;
    scheduleNextRenewal();
    co_return;
  }

  acceptAuthorizationExpiry(credentials.expiresAtMs());
  if (closed_) co_return;
  if (turnExpiryMs_ && nowMs() < *turnExpiryMs_) {
    // The session still relies on TURN credentials that this renewal did not
    // replace.
    ++failures_;
    scheduleRetry();
    co_return;
  }
  turnExpiryMs_.reset();
  failures_ = 0;
  scheduleNextRenewal();
}

void SessionCredentialRefresher::handleFailure(std::exception_ptr error) {
  if (closed_) return;
  const auto refusal = refusalOf(error);
  const bool terminal = refusal && isTerminalStatus(refusal->statusCode());
  // An expiry reached meanwhile ends the session without a diagnostic. Terminal refusals skip this
  // check so that the handler gets the server's status and code instead of a bare expiry.
  if (!terminal) {
    if (expireIfDue()) return;
    ++failures_;
  }
  ValueMap fields{{"errorType", errorTypeOf(error)}, {"terminal", terminal}};
  if (refusal) {
    fields.set("statusCode", refusal->statusCode());
    if (refusal->code()) fields.set("code", *refusal->code());
  }
  recordDiagnostic_("refresh-failed", fields);
  if (terminal) {
    endAuthorization(SessionAuthorizationTermination{.reason = terminalReason(*refusal),
                                                     .statusCode = refusal->statusCode(),
                                                     .code = refusal->code()});
  } else {
    scheduleRetry();
  }
}

// A renewal already under way is not cancelled; it sees closed_ after its next await and stops.
// The termination handler is not called from here.
void SessionCredentialRefresher::close() {
  closed_ = true;
  refreshTimer_.cancel();
  deadlineTimer_.cancel();
}

}  // namespace orvane::session
