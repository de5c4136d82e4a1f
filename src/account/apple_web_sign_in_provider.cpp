/*
 * Runs the web sign-in sheet for one attempt at a time and guards its answer. The provider hands
 * out an attempt, which owns a random verifier, checks the challenge, opens the sheet through the
 * host's callback and checks the returned receipt and state. An attempt occupies the provider's
 * single slot until it is finished or cancelled, and both ways out erase the verifier. Cancelling
 * first ends pending waits, then tells the sheet and the server, each within a fixed limit.
 */
#include "account/apple_web_sign_in_provider.h"

#include "account/account_auth_exception.h"
#include "account/account_request_signer.h"
#include "account/apple_web_authorization_url.h"
#include "account/request_ids.h"
#include "account/uri_parts.h"
#include "core/async/spawn.h"
#include "core/async/timeout.h"
#include "core/base64.h"
#include "platform/crypto.h"

namespace orvane::account {

namespace {

using Code = AccountAuthErrorCode;
constexpr auto kAppleWebOperation = AccountAuthOperation::authenticateWithProvider;

AccountAuthException failure(Code code) { return AccountAuthException(code, kAppleWebOperation); }

// The action is called inside the `try`, so an exception thrown before it returns a future is
// swallowed just like a failed future or a timeout.
Task<void> ignoringFailures(std::function<Future<void>()> action, Duration limit) {
  try {
    co_await timeout(action(), limit, "Best-effort action timed out");
  } catch (...) {
  }
}

}  // namespace

// Not in the unnamed namespace because the `wait` template in the header needs it.
AccountAuthException attemptInterrupted() { return failure(Code::interrupted); }

Future<void> bestEffort(std::function<Future<void>()> action, Duration limit) {
  return ignoringFailures(std::move(action), limit);
}

std::shared_ptr<AppleWebSignInAccountProvider> AppleWebSignInAccountProvider::create(AppleWebAuthenticate authenticate,
                                                                                     AppleWebCancel cancel,
                                                                                     std::string serverOrigin) {
  const auto uri = parseUri(serverOrigin);
  if (!uri || uri->scheme != "https" || !uri->hasAuthority || uri->host.empty() || uri->hasUserInfo ||
      !uri->path.empty() || uri->query || uri->hasFragment) {
    throw failure(Code::invalidConfiguration);
  }
  // The constructor is private, so `std::make_shared` cannot call it.
  return std::shared_ptr<AppleWebSignInAccountProvider>(
      new AppleWebSignInAccountProvider(std::move(authenticate), std::move(cancel), std::move(serverOrigin)));
}

AppleWebSignInAccountProvider::AppleWebSignInAccountProvider(AppleWebAuthenticate authenticate, AppleWebCancel cancel,
                                                             std::string serverOrigin)
    : authenticate_(std::move(authenticate)), cancel_(std::move(cancel)), serverOrigin_(std::move(serverOrigin)) {}

Future<AccountProviderProof> AppleWebSignInAccountProvider::authenticate(WorkerProviderChallenge) {
  // The refusal arrives through the future, not as an exception from the call itself.
  return makeFailedFuture<AccountProviderProof>(std::make_exception_ptr(AccountAuthException(
      Code::operationNotAllowed, kAppleWebOperation, "Web sign-in requires its installation-bound exchange flow.")));
}

Future<void> AppleWebSignInAccountProvider::signOut() {
  if (!current_) return makeReadyFuture();
  return current_->cancel();
}

std::shared_ptr<AppleWebAuthenticationAttempt> AppleWebSignInAccountProvider::beginAttempt() {
  // The slot is freed by `finish` or `cancel`; until then a second attempt is refused and the
  // first is left undisturbed.
  if (current_) throw failure(Code::interrupted);
  // The provider owns the attempt, while the attempt points back weakly, so the two do not keep
  // each other alive.
  current_ = std::make_shared<AppleWebAuthenticationAttempt>(weak_from_this(), authenticate_, cancel_, serverOrigin_);
  return current_;
}

// The 32 random bytes become 43 characters of base64url. Each attempt gets its own verifier and
// operation id, fixed at construction.
AppleWebAuthenticationAttempt::AppleWebAuthenticationAttempt(std::weak_ptr<AppleWebSignInAccountProvider> provider,
                                                             AppleWebAuthenticate authenticate, AppleWebCancel cancel,
                                                             std::string serverOrigin)
    : provider_(std::move(provider)),
      authenticate_(std::move(authenticate)),
      cancelSheet_(std::move(cancel)),
      serverOrigin_(std::move(serverOrigin)),
      operationId_(newWorkerAuthRequestId()),
      exchangeVerifier_(base64UrlEncode(platform::secureRandomBytes(32))) {}

bool AppleWebAuthenticationAttempt::isCurrent() const {
  const auto provider = provider_.lock();
  // An attempt that outlives its provider stops being current, because the weak pointer no longer
  // locks.
  return !finished_ && !isCancelled() && provider && provider->current_.get() == this;
}

void AppleWebAuthenticationAttempt::requireCurrent() const {
  if (!isCurrent()) throw attemptInterrupted();
}

std::string AppleWebAuthenticationAttempt::exchangeVerifier() const {
  // Must come before the dereference: finishing and cancelling both empty the verifier, and both
  // make this check throw.
  requireCurrent();
  return *exchangeVerifier_;
}

std::string AppleWebAuthenticationAttempt::exchangeCodeChallenge() const {
  requireCurrent();
  // Hashes the characters of the encoded verifier, not the 32 bytes behind them.
  return base64UrlEncode(platform::sha256(platform::bytesOf(*exchangeVerifier_)));
}

void AppleWebAuthenticationAttempt::stopBeingCurrent() {
  // Clears the slot only if it still holds this attempt, so a late `finish` cannot evict a newer
  // one.
  if (auto provider = provider_.lock(); provider && provider->current_.get() == this) provider->current_.reset();
}

void AppleWebAuthenticationAttempt::finish() {
  finished_ = true;
  exchangeVerifier_.reset();
  serverCancellation_ = nullptr;
  // Kept last because the provider's reference may be the one keeping this object alive.
  stopBeingCurrent();
}

void AppleWebAuthenticationAttempt::attachServerCancellation(std::function<Future<void>()> cancelOnServer) {
  if (isCancelled()) {
    // The challenge arrived after the cancellation had run, so nothing else would cancel it on the
    // server.
    spawn(bestEffort(std::move(cancelOnServer), AppleWebSignInAccountProvider::kBestEffortLimit));
    return;
  }
  serverCancellation_ = std::move(cancelOnServer);
}

Future<void> AppleWebAuthenticationAttempt::cancel() {
  // Checked before `finished_`, so an attempt cancelled first and finished later still returns the
  // original operation.
  if (cancelOperation_) return *cancelOperation_;
  if (finished_) return makeReadyFuture();
  // The coroutine holds its own reference, since giving up the slot would otherwise be able to
  // destroy the attempt midway.
  cancelOperation_ = runCancellation(shared_from_this());
  return *cancelOperation_;
}

Task<void> AppleWebAuthenticationAttempt::runCancellation(std::shared_ptr<AppleWebAuthenticationAttempt> self) {
  // Completing this first makes open waits fail as interrupted without waiting for the sheet or
  // the server.
  self->cancellation_.complete();
  self->exchangeVerifier_.reset();
  self->stopBeingCurrent();
  const std::string operationId = self->operationId_;
  auto cancelSheet = self->cancelSheet_;
  // Both cancellations are started before either is awaited, so the limits overlap: at worst 12 s
  // in total, not 24.
  auto sheet = bestEffort([cancelSheet, operationId] { return cancelSheet(operationId); },
                          AppleWebSignInAccountProvider::kBestEffortLimit);
  std::optional<Future<void>> server;
  if (self->serverCancellation_) {
    // Emptying the member as it is taken keeps the server's cancellation from being run twice.
    server = bestEffort(std::exchange(self->serverCancellation_, nullptr), AppleWebSignInAccountProvider::kBestEffortLimit);
  }
  co_await sheet;
  if (server) co_await *server;
}

Future<AppleWebAuthenticationResult> AppleWebAuthenticationAttempt::authenticate(WorkerProviderChallenge challenge) {
  return runSheet(shared_from_this(), std::move(challenge));
}

Task<AppleWebAuthenticationResult> AppleWebAuthenticationAttempt::runSheet(
    std::shared_ptr<AppleWebAuthenticationAttempt> self, WorkerProviderChallenge challenge) {
  self->requireCurrent();
  const std::string address = challenge.authorizationUrl.value_or("");
  if (!validAppleWebAuthorizationUrl(address, challenge.challengeId, self->serverOrigin_, challenge.state)) {
    throw failure(Code::invalidCredential);
  }
  // Uses the server's two timestamps, so a wrong device clock does not matter: 301000 - 1000 gives
  // 300000 ms. Exactly 600000 is accepted; 600001 is refused.
  const std::int64_t lifetimeMs = challenge.expiresAt - challenge.serverTime;
  if (lifetimeMs <= 0 || lifetimeMs > 600 * 1000) throw failure(Code::challengeExpired);
  AppleWebAuthenticationResult result;
  try {
    // `wait` lets a cancellation end the sheet early, and the outer timeout bounds it by the
    // challenge's lifetime.
    result = co_await timeout(
        self->wait(self->authenticate_(address, self->serverOrigin_, challenge.state, self->operationId_)),
        std::chrono::milliseconds(lifetimeMs), "The Apple web sign-in sheet outlived its challenge");
  } catch (const TimeoutException&) {
    // Only the timeout is translated; interruption and the host's own errors pass through as they
    // are.
    throw failure(Code::challengeExpired);
  }
  // Checked again because `finish` may have been called while the sheet was open, and that does
  // not end the wait.
  self->requireCurrent();
  // A well-formed receipt is not enough: the state must match too, which ties the answer to this
  // challenge.
  if (!isTokenForm(result.receipt) || result.state != challenge.state) throw failure(Code::invalidCredential);
  co_return result;
}

}  // namespace orvane::account
