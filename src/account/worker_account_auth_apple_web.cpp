// Sign in with Apple through the web flow: a challenge bound to a PKCE
// verifier of this process, the host's web-authentication sheet, and the
// exchange of its receipt. Whatever the outcome, an attempt that did not
// install its session is cancelled on both sides.
#include "account/request_ids.h"
#include "account/worker_account_auth.h"
#include "core/async/timer.h"

namespace orvane::account {

namespace {

using Code = AccountAuthErrorCode;
using Op = AccountAuthOperation;
constexpr Op kOperation = Op::authenticateWithProvider;
// Counts the first try too, so an exchange is sent at most three times, with two pauses of 250 ms
// (500 ms in all) between them.
constexpr int kExchangeTries = 3;
constexpr Duration kExchangeRetryDelay = std::chrono::milliseconds(250);

// Another try makes sense when the server is still working on the exchange, or when the network
// failed without a source code. Any other failure, including a network error that carries a source
// code, is final.
bool worthAnotherTry(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AccountAuthException& error) {
    return error.sourceCode() == "auth_exchange_in_progress" ||
           (error.code() == Code::networkUnavailable && !error.sourceCode());
  } catch (...) {
    return false;
  }
}

}  // namespace

Task<AccountAuthentication> WorkerAccountAuth::appleWebFlow(Self self,
                                                            std::shared_ptr<AppleWebSignInAccountProvider> provider,
                                                            ChallengeContext context, PreparedFlow flow) {
  if (self->configuration_.platform() != "macos" || self->configuration_.baseUri() != provider->serverOrigin()) {
    throw AccountAuthException(Code::invalidConfiguration, kOperation);
  }
  const auto attempt = provider->beginAttempt();
  self->appleWebAttempt_ = attempt;
  // A copy, because session_ may be replaced or dropped during the waits below and the comparison
  // afterwards needs the old values.
  const std::optional<WorkerAuthSession> before = self->session_;
  auto installed = std::make_shared<bool>(false);
  auto exchangeSent = std::make_shared<bool>(false);

  std::optional<AccountAuthentication> result;
  std::exception_ptr failure;
  // The failure is kept and rethrown at the end, since the clean-up has to wait and co_await is
  // not allowed inside a catch handler.
  try {
    result = co_await appleWebSteps(self, attempt, context, flow, installed, exchangeSent);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*installed) co_await attempt->cancel();
  // Matches on session id and account, so the old session is still recognised if its tokens have
  // changed since the copy was made.
  if (*exchangeSent && before && self->session_ && self->session_->sessionId == before->sessionId &&
      self->session_->user.uid == before->user.uid) {
    // The server may have ended the old session with the exchange.
    co_await clearLocalSessionIfCurrent(self, *before, context.epoch, kOperation, std::nullopt);
  }
  if (self->appleWebAttempt_ == attempt) self->appleWebAttempt_.reset();
  if (failure) std::rethrow_exception(failure);
  co_return *result;
}

Task<AccountAuthentication> WorkerAccountAuth::appleWebSteps(Self self,
                                                             std::shared_ptr<AppleWebAuthenticationAttempt> attempt,
                                                             ChallengeContext context, PreparedFlow flow,
                                                             std::shared_ptr<bool> installed,
                                                             std::shared_ptr<bool> exchangeSent) {
  const WorkerProviderChallenge challenge = co_await attempt->wait(self->apiClient_.createAppleWebChallenge(
      flow.accessToken, attempt->exchangeCodeChallenge(), flow.accountId, context.purpose, newWorkerAuthRequestId()));
  std::weak_ptr<WorkerAccountAuth> weak = self;
  const std::string challengeId = challenge.challengeId;
  // Holds the authenticator weakly: the authenticator keeps the attempt in appleWebAttempt_, so a
  // strong capture would tie the two into a cycle. With the owner gone, the callback returns a
  // finished future.
  attempt->attachServerCancellation([weak, challengeId]() -> Future<void> {
    auto owner = weak.lock();
    if (!owner) return makeReadyFuture();
    return owner->apiClient_.cancelAppleWebChallenge(challengeId);
  });
  // The token is dropped here; the call is made for its checks, so that a session change during
  // the first request ends the flow before the sheet opens.
  co_await accessTokenForChallenge(self, context);
  attempt->requireCurrent();

  const AppleWebAuthenticationResult sheet = co_await attempt->authenticate(challenge);
  const std::string verifier = attempt->exchangeVerifier();
  // Taken once before the loop, so the round trip includes failed tries and their pauses, but not
  // the time the user spent in the sheet.
  const Duration start = self->monotonicNow();

  std::optional<WorkerAuthSession> session;
  for (int tries = 1; !session; ++tries) {
    attempt->requireCurrent();
    // Asked for again on each try, because the session may have changed or the token been renewed
    // during the previous try. The attempt is checked on both sides, as this can wait.
    const std::optional<std::string> token = co_await accessTokenForChallenge(self, context);
    attempt->requireCurrent();
    std::exception_ptr failure;
    try {
      // The request is started and marked as sent before it is awaited, so a lost reply or a
      // cancelled wait still counts as sent for the clean-up in appleWebFlow.
      auto exchange = self->apiClient_.exchangeAppleWebCredential(token, challengeId, verifier, sheet.receipt,
                                                                  sheet.state);
      *exchangeSent = true;
      session = co_await attempt->wait(exchange);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) break;
    if (tries >= kExchangeTries || !worthAnotherTry(failure)) std::rethrow_exception(failure);
    co_await attempt->wait(delay(kExchangeRetryDelay));
  }
  attempt->requireCurrent();
  const Duration roundTrip = self->monotonicNow() - start;
  std::weak_ptr<AppleWebAuthenticationAttempt> weakAttempt = attempt;
  // Started before it is awaited: GCC 12 destroys capturing lambdas that are
  // temporaries of a co_await operand twice.
  auto install = installInteractiveSession(
      self, *session, context, kOperation, roundTrip,
      [weakAttempt] {
        // An attempt that no longer exists counts as not current, so the install is refused.
        auto current = weakAttempt.lock();
        return current && current->isCurrent();
      },
      [weakAttempt, installed] {
        *installed = true;
        // Runs before the new state is published, so an error from that later step does not make
        // appleWebFlow cancel an attempt whose session is installed.
        if (auto current = weakAttempt.lock()) current->finish();
      });
  co_await install;
  co_return AccountAuthentication{session->user, context.purpose, session->authenticatedAt};
}

}  // namespace orvane::account
