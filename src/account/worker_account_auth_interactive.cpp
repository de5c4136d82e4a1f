// The flows that create a new account session: the e-mail one-time code,
// identity providers, and the session redeemed by Mac enrollment.
#include <regex>

#include "account/request_ids.h"
#include "account/uri_parts.h"
#include "account/worker_account_auth.h"
#include "core/text.h"

namespace orvane::account {

namespace {

using Code = AccountAuthErrorCode;
using Op = AccountAuthOperation;

AccountAuthException authError(Code code, Op operation, std::optional<std::string> message = std::nullopt) {
  return AccountAuthException(code, operation, std::move(message));
}

// Lets account errors through unchanged, so their code and message reach the caller, and wraps
// anything else as providerFailure with the original exception attached. Flows thus end in one
// exception type.
std::exception_ptr asFlowFailure(std::exception_ptr failure, Op operation) {
  try {
    std::rethrow_exception(failure);
  } catch (const AccountAuthException&) {
    return failure;
  } catch (...) {
    return std::make_exception_ptr(AccountAuthException(Code::providerFailure, operation, std::nullopt, std::nullopt, failure));
  }
}

bool validEmail(const std::string& email) {
  static const std::regex pattern(R"([^\s@]+@[^\s@]+\.[^\s@]+)");
  const std::size_t length = utf16Length(email);
  return length >= 1 && length <= 254 && std::regex_match(email, pattern);
}

// Takes ASCII digits only, so the byte count equals the digit count. With length 6, "012345"
// passes while "12345" and "12 456" fail.
bool validCode(const std::string& code, int length) {
  return static_cast<int>(code.size()) == length &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True means the token is present, so callers may dereference it after this test. The upper limit
// is 32,768 UTF-16 units, inclusive.
bool boundedToken(const std::optional<std::string>& token) {
  return token && !token->empty() && utf16Length(*token) <= 32768;
}

}  // namespace

void WorkerAccountAuth::requireCapability(AccountAuthMethod method, Op operation) const {
  if (!capabilities_.supports(method)) {
    throw authError(Code::operationNotAllowed, operation, "This authentication method is not available.");
  }
}

// Tests and raises the flag without a wait in between, so two flows cannot both enter. Null means
// that another flow is active; the caller must keep the returned guard for as long as its own flow
// runs.
std::unique_ptr<WorkerAccountAuth::InteractiveGuard> WorkerAccountAuth::enterInteractive() {
  if (interactive_) return nullptr;
  interactive_ = true;
  return std::make_unique<InteractiveGuard>(shared_from_this());
}

// ---- shared steps -------------------------------------------------------

Task<WorkerAccountAuth::PreparedFlow> WorkerAccountAuth::prepareFlow(Self self,
                                                                     std::optional<std::string> expectedAccountId,
                                                                     Op operation, AccountAuthPurpose purpose) {
  // Trimmed before the length test, so an id made of blanks becomes empty and is refused instead
  // of being treated as absent. The comparisons below use the trimmed text.
  if (expectedAccountId) {
    expectedAccountId = std::string(trimUnicode(*expectedAccountId));
    const std::size_t length = utf16Length(*expectedAccountId);
    if (length < 1 || length > 255) throw authError(Code::userMismatch, operation, "The expected account ID is invalid.");
  }
  switch (purpose) {
    case AccountAuthPurpose::signIn:
      if (expectedAccountId) {
        throw authError(Code::userMismatch, operation, "A sign-in flow cannot target an existing account.");
      }
      co_return PreparedFlow{};
    // Confirms the account that is signed in: the caller may leave the expected id out, but a
    // different one is refused. The uid is copied first because getAccessToken may wait and
    // session_ may change meanwhile.
    case AccountAuthPurpose::sensitiveAction: {
      if (!self->session_) throw authError(Code::noCurrentUser, operation);
      const std::string uid = self->session_->user.uid;
      if (expectedAccountId && *expectedAccountId != uid) throw authError(Code::userMismatch, operation);
      const std::string token = co_await self->getAccessToken(false);
      co_return PreparedFlow{uid, token};
    }
    // Also works with no session, so that a deletion can be taken up again; the account must then
    // be named. In that case the flow carries an account but no token.
    case AccountAuthPurpose::accountDeletion: {
      if (!self->session_ && !expectedAccountId) {
        throw authError(Code::userMismatch, operation, "Deletion recovery requires the expected account ID.");
      }
      if (self->session_ && expectedAccountId && *expectedAccountId != self->session_->user.uid) {
        throw authError(Code::userMismatch, operation);
      }
      // One of the two sources exists here, because the first check refused the case with neither.
      // If both exist, the second check has made them equal.
      PreparedFlow flow{expectedAccountId ? *expectedAccountId : self->session_->user.uid, std::nullopt};
      if (self->session_) flow.accessToken = co_await self->getAccessToken(false);
      co_return flow;
    }
  }
  // Reached only if purpose holds none of the listed values.
  co_return PreparedFlow{};
}

// Run again after each step that may have waited long, such as a provider's dialog, and before a
// proof is sent. It confirms that the session situation is still the one in the context and
// returns a token fetched now, not the one from the start.
Task<std::optional<std::string>> WorkerAccountAuth::accessTokenForChallenge(Self self, ChallengeContext context) {
  const Op operation = context.method == AccountAuthMethod::emailOtp ? Op::verifyEmailOtp : Op::authenticateWithProvider;
  if (self->epoch_ != context.epoch) {
    throw authError(Code::interrupted, operation, "The local session changed during authentication.");
  }
  if (context.hadAccessToken) {
    // accountId is optional, and an empty one does not equal any uid, so a context with a token
    // but no account is refused as well.
    if (!self->session_ || self->session_->user.uid != context.accountId) throw authError(Code::userMismatch, operation);
    co_return co_await self->getAccessToken(false);
  }
  if (!self->session_) co_return std::nullopt;
  // The flow began without a token, yet a session exists. This also catches a sign-in started
  // while signed in: prepareFlow gives it no token, and the epoch need not have changed. Signing
  // in therefore requires that no session is installed.
  throw authError(Code::interrupted, operation, "The local session changed during account recovery.");
}

Task<void> WorkerAccountAuth::installInteractiveSession(Self self, WorkerAuthSession session, ChallengeContext context,
                                                        Op operation, Duration roundTrip,
                                                        std::function<bool()> isCurrent,
                                                        std::function<void()> onSessionInstalled) {
  // Sign-in contexts have no account and accept whichever one the server returns; the other
  // purposes must get back the account they started with.
  if (context.accountId && session.user.uid != *context.accountId) {
    throw authError(Code::userMismatch, operation, "Authentication returned another account.");
  }
  // The returned account must list the method just completed, otherwise the session does not fit
  // the proof that was sent.
  if (!session.user.authenticationMethods.contains(context.method)) {
    throw authError(Code::invalidCredential, operation, "The account does not include the completed method.");
  }
  // Worked out before queueing for the mutex, so that time spent waiting for the lock does not
  // enter the timing.
  const AccessTokenTiming timing = self->timingFor(session, roundTrip);
  // The lambda captures copies, as it may run later, once the mutex is free. The task is stored
  // before it is awaited for the GCC 12 reason given in the Apple web flow.
  auto locked = self->mutex_.run<void>([self, session, context, operation, timing, isCurrent, onSessionInstalled] {
    return installInteractiveLocked(self, session, context, operation, timing, isCurrent, onSessionInstalled);
  });
  co_await locked;
}

// Commits in a fixed order: check, write the keychain, check again, then change the members.
// Memory is touched last, so a failed write leaves session_, its timing and the epoch as they
// were.
Task<void> WorkerAccountAuth::installInteractiveLocked(Self self, WorkerAuthSession session, ChallengeContext context,
                                                       Op operation, AccessTokenTiming timing,
                                                       std::function<bool()> isCurrent,
                                                       std::function<void()> onSessionInstalled) {
  auto current = [&] { return self->epoch_ == context.epoch && (!isCurrent || isCurrent()); };
  const AccountAuthException changed(Code::interrupted, operation, "The local session changed during authentication.");
  // Checked before the write, because the flow may have become stale while it queued for the mutex
  // and must not overwrite the stored session then.
  if (!current()) throw changed;
  std::exception_ptr writeFailure;
  try {
    co_await writeSession(self, session, operation);
  } catch (...) {
    writeFailure = std::current_exception();
  }
  // The write waits, so the flow can become stale during it. The entry is then deleted, as it is
  // after a failed write, so that the next start does not restore a session whose sign-in was
  // reported as failed. If the delete fails too, its error is the one the caller gets.
  if (writeFailure || !current()) {
    co_await deleteStoredSession(self, operation);
    if (writeFailure) std::rethrow_exception(writeFailure);
    throw changed;
  }
  // From here to setState nothing waits, so other coroutines cannot resume at a point where the
  // session, timing and epoch belong to different installs.
  self->session_ = session;
  self->tokenTiming_ = timing;
  self->pendingEmailRequest_.reset();
  ++self->epoch_;
  if (onSessionInstalled) onSessionInstalled();
  self->setState(AccountAuthState{session.user, std::nullopt});
}

// ---- e-mail code --------------------------------------------------------

Future<AccountEmailOtpChallenge> WorkerAccountAuth::requestEmailOtp(std::string email,
                                                                    std::optional<std::string> expectedAccountId,
                                                                    AccountAuthPurpose purpose) {
  return requestEmailOtpNow(shared_from_this(), std::move(email), std::move(expectedAccountId), purpose);
}

Task<AccountEmailOtpChallenge> WorkerAccountAuth::requestEmailOtpNow(Self self, std::string email,
                                                                     std::optional<std::string> expectedAccountId,
                                                                     AccountAuthPurpose purpose) {
  constexpr Op op = Op::requestEmailOtp;
  // Comes first because the session, which prepareFlow reads, is restored there. A failed
  // initialize ends the request.
  co_await self->initialize();
  self->requireCapability(AccountAuthMethod::emailOtp, op);
  const std::string normalised = asciiLower(trimUnicode(email));
  if (!validEmail(normalised)) throw authError(Code::invalidCredential, op, "The email address is invalid.");
  const PreparedFlow flow = co_await prepareFlow(self, expectedAccountId, op, purpose);

  // The epoch is read after prepareFlow, which may wait. As part of the context it keeps an id
  // from being reused once a session has been installed or dropped.
  const EmailRequestContext context{normalised, purpose, flow.accountId, self->epoch_};
  const UtcMillis now = self->utcNowMs();
  auto& pending = self->pendingEmailRequest_;
  // The old id is kept only if address, purpose, account and epoch all match and its time is not
  // up; the instant of expiry already counts as expired.
  if (!pending || !(pending->context == context) || pending->expiresAt <= now) {
    pending = PendingEmailRequest{context, newWorkerAuthRequestId(), now + kEmailRequestReuseMs};
  }
  // Copied out because pending refers to the member, which another request or an install may
  // replace or clear during the wait below.
  const std::string requestId = pending->requestId;

  std::optional<EmailChallengeResult> result;
  std::exception_ptr failure;
  try {
    result = co_await emailChallengeWithRetry(self, flow, normalised, purpose, requestId);
  } catch (...) {
    failure = std::current_exception();
  }
  // Definite means the outcome is known: success, or an account error other than
  // networkUnavailable. After a network failure the server may have handled the request, so the id
  // is kept for a repeat. An exception of another type also leaves the outcome open.
  bool definite = !failure;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const AccountAuthException& error) {
      definite = error.code() != Code::networkUnavailable;
    } catch (...) {
    }
  }
  // The id is compared again because a later request may have put its own entry here during the
  // wait, and that one must stay.
  if (definite && self->pendingEmailRequest_ && self->pendingEmailRequest_->requestId == requestId) {
    self->pendingEmailRequest_.reset();
  }
  if (failure) std::rethrow_exception(failure);

  const auto& configuration = self->serverConfiguration_;
  if (!configuration || !configuration->expiresInSeconds || !configuration->resendAfterSeconds) {
    throw authError(Code::sessionCorrupt, op, "The email challenge configuration is unavailable.");
  }
  // The LL factor makes the multiplication 64 bits wide, so a large number of seconds does not
  // overflow an int.
  const std::int64_t expiresMs = *configuration->expiresInSeconds * 1000LL;
  const std::int64_t resendMs = *configuration->resendAfterSeconds * 1000LL;
  // Both spans are measured against the server's own time, so a wrong device clock does not affect
  // the checks.
  const std::int64_t lifetime = result->challenge.expiresAt - result->serverTime;
  const std::int64_t resendDelay = result->challenge.resendAt - result->serverTime;
  // With limits of 600 s and 60 s, a fresh reply has a lifetime of 600,000 and a resend delay of
  // 60,000. A repeat answered 20 s later has 580,000 and 40,000 and passes too, because expiry and
  // resend time still lie 540,000 apart. The delay may be negative once resending is allowed.
  if (lifetime <= 0 || lifetime > expiresMs || resendDelay > resendMs ||
      result->challenge.expiresAt - result->challenge.resendAt != expiresMs - resendMs) {
    throw authError(Code::sessionCorrupt, op, "The email challenge lifetime is invalid.");
  }
  const UtcMillis local = self->utcNowMs();
  // Moves the spans onto the local clock: at local time 5,000,000 a lifetime of 580,000 gives an
  // expiry of 5,580,000. A resend time already past becomes now.
  AccountEmailOtpChallenge challenge{result->challenge.challengeId, result->challenge.maskedEmail, local + lifetime,
                                     resendDelay > 0 ? local + resendDelay : local};
  auto& contexts = self->challengeContexts_;
  // A repeated request can return a challenge that is already listed. Removing the old entry first
  // avoids a duplicate and moves the challenge to the newest end, away from eviction.
  std::erase_if(contexts, [&](const auto& entry) { return entry.first == challenge.challengeId; });
  while (contexts.size() >= kMaxChallengeContexts) contexts.erase(contexts.begin());
  contexts.emplace_back(challenge.challengeId, ChallengeContext{AccountAuthMethod::emailOtp, purpose, flow.accountId,
                                                                self->epoch_, flow.accessToken.has_value()});
  co_return challenge;
}

// Makes at most two attempts under the same request id, so the second is a repeat of the first and
// not a new request.
Task<EmailChallengeResult> WorkerAccountAuth::emailChallengeWithRetry(Self self, PreparedFlow flow, std::string email,
                                                                      AccountAuthPurpose purpose,
                                                                      std::string requestId) {
  try {
    co_return co_await boundedAttempt(self->apiClient_.createEmailChallenge(flow.accessToken, email, flow.accountId,
                                                                            purpose, requestId),
                                      Op::requestEmailOtp);
  } catch (const AccountAuthException& error) {
    // Only a network failure without a source code is tried again; every other account error goes
    // straight to the caller.
    if (error.code() != Code::networkUnavailable || error.sourceCode()) throw;
  }
  // Stands after the handler because co_await is not allowed inside one. Its own failure is not
  // caught here, so there is no third attempt.
  co_return co_await boundedAttempt(
      self->apiClient_.createEmailChallenge(flow.accessToken, email, flow.accountId, purpose, requestId),
      Op::requestEmailOtp);
}

Future<AccountAuthentication> WorkerAccountAuth::verifyEmailOtp(std::string challengeId, std::string code) {
  return verifyEmailOtpNow(shared_from_this(), std::move(challengeId), std::move(code));
}

Task<AccountAuthentication> WorkerAccountAuth::verifyEmailOtpNow(Self self, std::string challengeId, std::string code) {
  constexpr Op op = Op::verifyEmailOtp;
  co_await self->initialize();
  self->requireCapability(AccountAuthMethod::emailOtp, op);
  auto found = std::find_if(self->challengeContexts_.begin(), self->challengeContexts_.end(),
                            [&](const auto& entry) { return entry.first == challengeId; });
  if (found == self->challengeContexts_.end()) {
    throw authError(Code::invalidCredential, op, "The email challenge is missing or expired.");
  }
  // Copied, since the list may change during the waits below and the iterator would then be
  // invalid.
  const ChallengeContext context = found->second;
  const std::string trimmed(trimUnicode(code));
  // Tested before the flag is taken or a request is sent, so a mistyped code costs no attempt at
  // the server and leaves the challenge usable.
  if (!self->serverConfiguration_ || !self->serverConfiguration_->codeLength ||
      !validCode(trimmed, *self->serverConfiguration_->codeLength)) {
    throw authError(Code::invalidCredential, op, "The email verification code is invalid.");
  }
  // Lives in the coroutine frame until the flow ends, so the flag is released on the error path
  // too.
  const auto guard = self->enterInteractive();
  if (!guard) throw authError(Code::interrupted, op, "Another interactive authentication flow is active.");
  std::exception_ptr failure;
  try {
    const std::optional<std::string> token = co_await accessTokenForChallenge(self, context);
    const Duration start = self->monotonicNow();
    // The round trip handed to the install covers this request alone, since the clock is read
    // after the token has been fetched.
    const WorkerAuthSession session = co_await self->apiClient_.verifyEmailChallenge(token, challengeId, trimmed);
    auto install = installInteractiveSession(self, session, context, op, self->monotonicNow() - start, {}, {});
    co_await install;
    // Removed only after the install succeeded, so a rejected code can be corrected. The entry is
    // looked up by id again because earlier iterators do not survive changes made during the
    // waits.
    std::erase_if(self->challengeContexts_, [&](const auto& entry) { return entry.first == challengeId; });
    co_return AccountAuthentication{session.user, context.purpose, session.authenticatedAt};
  } catch (...) {
    failure = std::current_exception();
  }
  std::rethrow_exception(asFlowFailure(failure, op));
}

// ---- identity providers -------------------------------------------------

Future<AccountAuthentication> WorkerAccountAuth::authenticateWithProvider(std::optional<std::string> expectedAccountId,
                                                                          AccountAuthMethod method,
                                                                          AccountAuthPurpose purpose) {
  return authenticateWithProviderNow(shared_from_this(), std::move(expectedAccountId), method, purpose);
}

Task<AccountAuthentication> WorkerAccountAuth::authenticateWithProviderNow(Self self,
                                                                           std::optional<std::string> expectedAccountId,
                                                                           AccountAuthMethod method,
                                                                           AccountAuthPurpose purpose) {
  constexpr Op op = Op::authenticateWithProvider;
  co_await self->initialize();
  // Tested before the capability, so the caller is told to use the other flow even where e-mail
  // sign-in is available.
  if (method == AccountAuthMethod::emailOtp) {
    throw authError(Code::operationNotAllowed, op, "Email authentication uses its verification-code flow.");
  }
  self->requireCapability(method, op);
  const auto provider = self->providerFor(method);
  if (!provider) throw authError(Code::providerConfiguration, op);
  const PreparedFlow flow = co_await prepareFlow(self, expectedAccountId, op, purpose);
  // Taken after prepareFlow, so a token renewal or a refused account does not block other flows.
  // No wait lies between this and the reading of the epoch for the context.
  const auto guard = self->enterInteractive();
  if (!guard) throw authError(Code::interrupted, op, "Another interactive authentication flow is active.");
  const ChallengeContext context{method, purpose, flow.accountId, self->epoch_, flow.accessToken.has_value()};
  std::exception_ptr failure;
  try {
    // The web provider needs its own flow with an attempt that can be cancelled; every other
    // provider returns its proof from a single authenticate call.
    if (auto web = std::dynamic_pointer_cast<AppleWebSignInAccountProvider>(provider)) {
      co_return co_await appleWebFlow(self, web, context, flow);
    }
    co_return co_await providerExchange(self, provider, context, flow);
  } catch (...) {
    failure = std::current_exception();
  }
  std::rethrow_exception(asFlowFailure(failure, op));
}

Task<AccountAuthentication> WorkerAccountAuth::providerExchange(Self self,
                                                                std::shared_ptr<AccountIdentityProvider> provider,
                                                                ChallengeContext context, PreparedFlow flow) {
  constexpr Op op = Op::authenticateWithProvider;
  const WorkerProviderChallenge challenge = co_await self->apiClient_.createProviderChallenge(
      flow.accessToken, flow.accountId, context.method, context.purpose, newWorkerAuthRequestId(), std::nullopt);
  const AccountProviderProof proof = co_await provider->authenticate(challenge);
  // Checked before the proof is used, because the method decides below which of its tokens are
  // read and which exchange is called.
  if (proof.method != context.method) {
    throw authError(Code::invalidCredential, op, "The identity provider returned another proof type.");
  }
  // The provider's dialog may have been open for long, so the session is checked again and a fresh
  // token fetched before the proof is sent.
  const std::optional<std::string> token = co_await accessTokenForChallenge(self, context);
  const Duration start = self->monotonicNow();
  std::optional<WorkerAuthSession> session;
  // The other branch can assume Apple's two-part credential, because e-mail was already refused in
  // authenticateWithProviderNow.
  if (context.method == AccountAuthMethod::google) {
    if (!boundedToken(proof.idToken)) throw authError(Code::tokenUnavailable, op, "Google did not return an ID token.");
    session = co_await self->apiClient_.exchangeGoogleCredential(token, challenge.challengeId, *proof.idToken);
  } else {
    if (!boundedToken(proof.identityToken) || !boundedToken(proof.authorizationCode)) {
      throw authError(Code::tokenUnavailable, op, "Apple did not return a complete credential.");
    }
    session = co_await self->apiClient_.exchangeAppleCredential(token, *proof.authorizationCode, challenge.challengeId,
                                                                *proof.identityToken);
  }
  // Measured from just before the exchange, so the time the user spent with the provider is left
  // out.
  auto install = installInteractiveSession(self, *session, context, op, self->monotonicNow() - start, {}, {});
  co_await install;
  co_return AccountAuthentication{session->user, context.purpose, session->authenticatedAt};
}

// ---- Mac enrollment -----------------------------------------------------

Future<void> WorkerAccountAuth::installDeviceEnrollmentSession(std::string server, std::function<bool()> isCurrent,
                                                               std::function<void()> onSessionInstalled,
                                                               std::function<Future<WorkerAuthSession>()> redeem) {
  constexpr Op op = Op::installDeviceEnrollmentSession;
  const auto uri = parseUri(server);
  // Accepts a bare https origin equal to the configured one. User info, a query, a fragment or a
  // path, even a lone slash, makes it fail, so a session is not redeemed from another server.
  const bool matches = uri && uri->scheme == "https" && !uri->host.empty() && !uri->hasUserInfo && uri->path.empty() &&
                       !uri->query && !uri->hasFragment && uri->originText() == configuration_.baseUri();
  if (!matches) {
    return makeFailedFuture<void>(std::make_exception_ptr(
        authError(Code::invalidConfiguration, op, "The enrollment server does not match this app.")));
  }
  if (configuration_.platform() != "macos") {
    return makeFailedFuture<void>(std::make_exception_ptr(
        authError(Code::operationNotAllowed, op, "Only a computer can install an enrollment session.")));
  }
  return installEnrollmentNow(shared_from_this(), std::move(isCurrent), std::move(onSessionInstalled),
                              std::move(redeem));
}

Task<void> WorkerAccountAuth::installEnrollmentNow(Self self, std::function<bool()> isCurrent,
                                                   std::function<void()> onSessionInstalled,
                                                   std::function<Future<WorkerAuthSession>()> redeem) {
  constexpr Op op = Op::installDeviceEnrollmentSession;
  // Taken on entry, so a session change during initialize, the redemption or the wait for the
  // mutex ends the enrollment.
  const std::uint64_t epoch = self->epoch_;
  std::weak_ptr<WorkerAccountAuth> weak = self;
  // Called again after each wait, and once more under the mutex. It throws instead of returning a
  // flag, so a caller cannot overlook the result. The weak pointer means that the check itself
  // does not keep the authenticator alive.
  const std::function<void()> currency = [weak, epoch, isCurrent] {
    auto owner = weak.lock();
    if (!owner || owner->epoch_ != epoch || (isCurrent && !isCurrent())) {
      throw authError(Code::interrupted, op, "The enrollment flow is no longer current.");
    }
    // Enrollment does not replace an account: both the session and the published user must be
    // absent.
    if (owner->session_ || owner->currentState_.user) {
      throw authError(Code::operationNotAllowed, op, "Sign out before enrolling this computer.");
    }
  };
  const auto guard = self->enterInteractive();
  if (!guard) throw authError(Code::interrupted, op, "Another interactive authentication flow is active.");
  std::exception_ptr failure;
  try {
    currency();
    co_await self->initialize();
    // Repeated because initialize may have restored a stored session; redeem must not run in that
    // case.
    currency();
    const Duration start = self->monotonicNow();
    const WorkerAuthSession session = co_await redeem();
    const Duration roundTrip = self->monotonicNow() - start;
    currency();
    try {
      // An enrollment session must come without an authentication time and without a pending
      // refresh id, as no interactive sign-in and no renewal has taken place.
      if (session.authenticatedAt != 0 || session.pendingRefreshRequestId) {
        throw WorkerAuthSessionFormatException("enrollment authentication context");
      }
      // The decoded result is dropped: encoding and decoding once applies the format checks of the
      // stored form now, before anything reaches the keychain. A format error is reported as
      // invalidCredential.
      WorkerAuthSession::decode(session.encode(self->configuration_), self->configuration_, false);
    } catch (const WorkerAuthSessionFormatException&) {
      throw AccountAuthException(Code::invalidCredential, op, std::nullopt, std::nullopt, std::current_exception());
    }
    const AccessTokenTiming timing = self->timingFor(session, roundTrip);
    auto locked = self->mutex_.run<void>([self, session, timing, currency, onSessionInstalled] {
      return installEnrollmentLocked(self, session, timing, currency, onSessionInstalled);
    });
    co_await locked;
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  std::rethrow_exception(asFlowFailure(failure, op));
}

// Follows the same order as installInteractiveLocked: check, write, check again, then change
// memory. Must run inside mutex_.
Task<void> WorkerAccountAuth::installEnrollmentLocked(Self self, WorkerAuthSession session, AccessTokenTiming timing,
                                                      std::function<void()> currency,
                                                      std::function<void()> onSessionInstalled) {
  constexpr Op op = Op::installDeviceEnrollmentSession;
  currency();
  std::exception_ptr failure;
  try {
    co_await writeSession(self, session, op);
    // Inside the try on purpose: a flow that became stale during the write takes the same path as
    // a failed write, and the stored entry is deleted.
    currency();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await deleteStoredSession(self, op);
    std::rethrow_exception(failure);
  }
  self->session_ = session;
  self->tokenTiming_ = timing;
  self->pendingEmailRequest_.reset();
  // Challenges requested before the enrollment belong to the earlier epoch and could no longer be
  // completed.
  self->challengeContexts_.clear();
  ++self->epoch_;
  // An exception from the callback is swallowed because the session is already stored and
  // installed. Passing it on would report the enrollment as failed and skip the state change
  // below.
  if (onSessionInstalled) {
    try {
      onSessionInstalled();
    } catch (...) {
    }
  }
  self->setState(AccountAuthState{session.user, std::nullopt});
}

}  // namespace orvane::account
