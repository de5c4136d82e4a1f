/*
 * Holds the signed-in session in memory and in the keychain, restores it at start, renews its
 * access token and ends it on sign-out. Server requests run outside mutex_, while keychain steps
 * run under it, one at a time. epoch_ is raised when a restore installs a session, when a refused
 * renewal ends one and at sign-out; a step remembers it before waiting and gives up or takes back
 * its write if it has changed. A renewal stores its request ID before asking the server, so one
 * that is cut short can be repeated under the same ID.
 */
#include "account/worker_account_auth.h"

#include "account/request_ids.h"
#include "core/async/spawn.h"
#include "core/async/timeout.h"

// Locked steps are started before they are awaited: GCC 12 destroys a
// capturing lambda that is a temporary of a co_await operand twice.

namespace orvane::account {

namespace {

using Code = AccountAuthErrorCode;
using Op = AccountAuthOperation;

AccountAuthException storageUnavailable(Op operation, std::exception_ptr cause) {
  return AccountAuthException(Code::sessionStorageUnavailable, operation, std::nullopt, std::nullopt, std::move(cause));
}

// A failure of a keychain step as the authenticator reports it.
std::exception_ptr asStorageFailure(std::exception_ptr failure, Op operation) {
  // Rethrown only to learn its type: an AccountAuthException keeps its own code and operation, and
  // other failures become the cause of a storage error.
  try {
    std::rethrow_exception(failure);
  } catch (const AccountAuthException&) {
    return failure;
  } catch (...) {
    return std::make_exception_ptr(storageUnavailable(operation, failure));
  }
}

std::int64_t millisecondsOf(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

// Allows one provider per method and none for emailOtp, which needs no local provider. Providers
// must not be null, as method() is called on each. The object has to live in a shared_ptr, because
// its tasks keep it alive through shared_from_this.
std::shared_ptr<WorkerAccountAuth> WorkerAccountAuth::create(
    WorkerAuthConfiguration configuration, std::vector<std::shared_ptr<AccountIdentityProvider>> providers,
    std::shared_ptr<AccountRequestSigner> signer, std::shared_ptr<platform::SecureStore> keychain,
    std::shared_ptr<WorkerAuthHttpTransport> transport) {
  std::vector<std::pair<AccountAuthMethod, std::shared_ptr<AccountIdentityProvider>>> map;
  for (auto& provider : providers) {
    const AccountAuthMethod method = provider->method();
    const bool repeated = std::any_of(map.begin(), map.end(), [method](const auto& e) { return e.first == method; });
    if (method == AccountAuthMethod::emailOtp || repeated) {
      throw AccountAuthException(Code::invalidConfiguration, Op::initialize,
                                 "The local identity-provider configuration is invalid.");
    }
    map.emplace_back(method, std::move(provider));
  }
  return std::shared_ptr<WorkerAccountAuth>(new WorkerAccountAuth(
      std::move(configuration), std::move(map), std::move(signer), std::move(keychain), std::move(transport)));
}

WorkerAccountAuth::WorkerAccountAuth(
    WorkerAuthConfiguration configuration,
    std::vector<std::pair<AccountAuthMethod, std::shared_ptr<AccountIdentityProvider>>> providers,
    std::shared_ptr<AccountRequestSigner> signer, std::shared_ptr<platform::SecureStore> keychain,
    std::shared_ptr<WorkerAuthHttpTransport> transport)
    : configuration_(configuration),
      apiClient_(configuration, std::move(signer), std::move(transport)),
      providers_(std::move(providers)),
      store_(configuration, std::move(keychain)),
      createdAt_(Loop::current().now()) {}

// Token deadlines are kept on this scale, counted from construction, and not as UTC times.
Duration WorkerAccountAuth::monotonicNow() const { return Loop::current().now() - createdAt_; }

UtcMillis WorkerAccountAuth::utcNowMs() const { return Loop::current().utcNowMicroseconds() / 1000; }

// currentState_ is set before the watchers are told, so a stream that joins later starts from the
// same value. Streams without a listener are removed at the next state change, not at once.
void WorkerAccountAuth::setState(AccountAuthState state) {
  currentState_ = std::move(state);
  std::erase_if(watchers_, [](const auto& watcher) { return !watcher->hasListener(); });
  for (const auto& watcher : watchers_) watcher->add(currentState_);
}

// Null means that the method has no provider here. emailOtp ends there too, since create refuses a
// provider for it.
std::shared_ptr<AccountIdentityProvider> WorkerAccountAuth::providerFor(AccountAuthMethod method) const {
  for (const auto& [m, provider] : providers_) {
    if (m == method) return provider;
  }
  return nullptr;
}

// ---- state stream -------------------------------------------------------

Stream<AccountAuthState> WorkerAccountAuth::authStateChanges() {
  // Each call has its own controller, and the stream is returned without waiting for the restore.
  auto controller = std::make_shared<StreamController<AccountAuthState>>();
  spawn(forwardStates(shared_from_this(), controller));
  return controller->stream();
}

// Sends the current state once after the restore, then joins watchers_. Nothing is awaited between
// the two, so no state change is missed in the gap. A failed restore sends its error and closes
// the stream; a new call to authStateChanges starts another restore.
Task<void> WorkerAccountAuth::forwardStates(Self self, std::shared_ptr<StreamController<AccountAuthState>> controller) {
  std::exception_ptr failure;
  try {
    co_await self->initialize();
  } catch (...) {
    failure = std::current_exception();
  }
  // The caller listens before the first state can arrive; a stream nobody
  // listens to any more is dropped.
  if (!controller->hasListener()) co_return;
  if (failure) {
    controller->addError(failure);
    controller->close();
    co_return;
  }
  controller->add(self->currentState_);
  self->watchers_.push_back(controller);
}

// ---- restore ------------------------------------------------------------

Future<void> WorkerAccountAuth::initialize() {
  // Callers share one restore. A success stays stored, so later calls return at once, while a
  // failure is cleared on completion so that the next call tries again.
  if (initializeFuture_) return *initializeFuture_;
  auto run = initializeOnce(shared_from_this());
  initializeFuture_ = run;
  std::weak_ptr<WorkerAccountAuth> weak = weak_from_this();
  // The object holds the future and the future holds this callback, so the callback keeps only a
  // weak reference. Comparing state() makes sure that an old run does not clear a newer one.
  run.onComplete([weak, run] {
    auto self = weak.lock();
    if (self && run.hasError() && self->initializeFuture_ && self->initializeFuture_->state() == run.state()) {
      self->initializeFuture_.reset();
    }
  });
  return run;
}

// Asks for the server configuration before touching the keychain: without an answer the restore
// fails and the stored session stays as it was. Finding no stored session is a normal end, not an
// error.
Task<void> WorkerAccountAuth::initializeOnce(Self self) {
  const std::uint64_t epoch = self->epoch_;
  const WorkerAuthServerConfiguration serverConfiguration = co_await self->apiClient_.getConfiguration();
  self->serverConfiguration_ = serverConfiguration;
  std::vector<AccountAuthMethod> usable;
  for (auto method : serverConfiguration.methods.members()) {
    // A method is usable when both sides have it: if the server offers google but no google
    // provider was given, google is dropped.
    if (method == AccountAuthMethod::emailOtp || self->providerFor(method)) usable.push_back(method);
  }
  self->capabilities_ = AccountAuthCapabilities{AccountAuthMethodSet(usable)};

  std::optional<std::string> text;
  std::exception_ptr failure;
  try {
    auto locked = self->mutex_.run<std::optional<std::string>>([self] { return self->store_.read(); });
    text = co_await locked;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw storageUnavailable(Op::initialize, failure);
  // A changed epoch means that a sign-out overtook the read, so the text may belong to the session
  // just ended.
  if (!text || epoch != self->epoch_) co_return;

  std::optional<WorkerAuthSession> stored;
  try {
    stored = WorkerAuthSession::decode(*text, self->configuration_, true);
  } catch (const WorkerAuthSessionFormatException&) {
  }
  // Text that cannot be decoded is deleted and reported through the state. initialize itself still
  // succeeds.
  if (!stored) {
    co_await clearStoredSession(self, AccountAuthException(Code::sessionCorrupt, Op::initialize));
    co_return;
  }
  // An ID found in the keychain belongs to a renewal that was not finished, and it is used again
  // so the server can recognise the repeat. A new ID must be stored before it is sent, or a crash
  // in between would lose it.
  if (!stored->pendingRefreshRequestId) {
    stored = stored->withPendingRefreshRequestId(newWorkerAuthRequestId());
    const WorkerAuthSession withId = *stored;
    auto locked = self->mutex_.run<bool>(
        [self, withId, epoch] { return persistPendingForRestore(self, withId, epoch); });
    const bool persisted = co_await locked;
    if (!persisted) co_return;
  }

  const Duration start = self->monotonicNow();
  std::optional<WorkerAuthSession> renewed;
  std::optional<AccountAuthException> refused;
  try {
    renewed = co_await requestRefresh(self, *stored);
  } catch (const AccountAuthException& error) {
    // Only sessionExpired ends the stored session. Other failures, such as a lost network, leave
    // it in the keychain with its request ID for the next try.
    if (error.code() != Code::sessionExpired) throw error.withOperation(Op::initialize, std::current_exception());
    refused = error;
  }
  // Handled out here because co_await is not allowed inside a catch handler.
  if (refused) {
    co_await clearStoredSession(self, *refused);
    co_return;
  }
  // Timed from the answer, not from the keychain write that follows it.
  const AccessTokenTiming timing = self->timingFor(*renewed, self->monotonicNow() - start);
  // A renewal must keep both user and session. A mismatch clears the stored session as a refusal
  // does, but also makes initialize fail.
  if (renewed->user.uid != stored->user.uid || renewed->sessionId != stored->sessionId) {
    const AccountAuthException mismatch(Code::tokenSubjectMismatch, Op::initialize,
                                        "Session restore returned another account.");
    co_await clearStoredSession(self, mismatch);
    throw mismatch;
  }
  const WorkerAuthSession session = *renewed;
  auto locked = self->mutex_.run<void>(
      [self, session, timing, epoch] { return installRestored(self, session, timing, epoch); });
  co_await locked;
}

// Runs under mutex_ and checks twice. The first check keeps an outdated restore from overwriting
// the keychain; the second is needed because a sign-out does not wait for the lock before raising
// epoch_, so the session can end during the write. The write is then taken back.
Task<bool> WorkerAccountAuth::persistPendingForRestore(Self self, WorkerAuthSession session, std::uint64_t epoch) {
  if (epoch != self->epoch_ || self->session_) co_return false;
  co_await writeSession(self, session, Op::initialize);
  if (epoch != self->epoch_ || self->session_) {
    co_await deleteStoredSession(self, Op::initialize);
    co_return false;
  }
  co_return true;
}

// Memory changes only after the keychain has taken the renewed session, so a failed write leaves
// nobody signed in. Session and timing are set before setState, so a watcher that asks for a token
// finds both.
Task<void> WorkerAccountAuth::installRestored(Self self, WorkerAuthSession session, AccessTokenTiming timing,
                                              std::uint64_t epoch) {
  if (epoch != self->epoch_ || self->session_) co_return;
  co_await writeSession(self, session, Op::initialize);
  if (epoch != self->epoch_ || self->session_) {
    co_await deleteStoredSession(self, Op::initialize);
    co_return;
  }
  self->tokenTiming_ = timing;
  self->session_ = session;
  ++self->epoch_;
  self->setState(AccountAuthState{session.user, std::nullopt});
}

// Memory is cleared and the state sent before the delete is awaited, so watchers see the sign-out
// even if the keychain fails.
Task<void> WorkerAccountAuth::clearStoredSession(Self self, AccountAuthException terminationError) {
  self->session_.reset();
  self->tokenTiming_.reset();
  self->pendingEmailRequest_.reset();
  self->setState(AccountAuthState{std::nullopt, terminationError});
  auto locked = self->mutex_.run<void>([self] { return deleteStoredSession(self, Op::initialize); });
  co_await locked;
}

// Ends the session only if it is still the one held, so a late refusal of an old token cannot sign
// out a newer session. Nothing is awaited between the check and the reset. Raising epoch_ stops
// other steps that still wait with the old value.
Task<void> WorkerAccountAuth::clearLocalSessionIfCurrent(Self self, WorkerAuthSession session, std::uint64_t epoch,
                                                         Op operation,
                                                         std::optional<AccountAuthException> terminationError) {
  if (epoch != self->epoch_ || !self->holdsRefreshToken(session.refreshToken)) co_return;
  ++self->epoch_;
  self->session_.reset();
  self->tokenTiming_.reset();
  self->pendingEmailRequest_.reset();
  self->setState(AccountAuthState{std::nullopt, std::move(terminationError)});
  auto locked = self->mutex_.run<void>([self, operation] { return deleteStoredSession(self, operation); });
  co_await locked;
}

// ---- keychain steps -----------------------------------------------------

Task<void> WorkerAccountAuth::writeSession(Self self, WorkerAuthSession session, Op operation) {
  // Does not lock: the caller must already run under mutex_. Encoding stands inside the try, so
  // its failure is reported as a storage failure too.
  std::exception_ptr failure;
  try {
    co_await self->store_.write(session.encode(self->configuration_));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(asStorageFailure(failure, operation));
}

// Also relies on the caller to hold mutex_; locking here would make a step wait for itself.
Task<void> WorkerAccountAuth::deleteStoredSession(Self self, Op operation) {
  std::exception_ptr failure;
  try {
    co_await self->store_.remove();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(asStorageFailure(failure, operation));
}

// ---- tokens and renewal -------------------------------------------------

WorkerAccountAuth::AccessTokenTiming WorkerAccountAuth::timingFor(const WorkerAuthSession& session,
                                                                  Duration roundTrip) const {
  // The lifetime is the difference of two server times, so the local clock need not agree with the
  // server's. The allowance covers the time the answer took to arrive. Say the lifetime is 900 s,
  // the allowance 10 s and the skew 60 s: the token is renewed from now + 830 s and usable until
  // now + 890 s. With a lifetime of 50 s renewal is due at once, though the token stays usable for
  // 40 s.
  const Duration now = monotonicNow();
  const Duration lifetime = std::chrono::milliseconds(session.accessExpiresAt - session.serverTime);
  const Duration allowance = std::max(roundTrip, kMinimumAllowance);
  const Duration beforeRefresh = lifetime - allowance - kRefreshSkew;
  return AccessTokenTiming{session.accessToken, beforeRefresh > Duration::zero() ? now + beforeRefresh : now,
                           now + lifetime - allowance};
}

// The token must belong to the held session and the timing to that same token, so a timing left
// from an earlier token does not count. Without a session the answer is false.
bool WorkerAccountAuth::hasUsableAccess(const WorkerAuthSession& session) const {
  return session_ && session.accessToken == session_->accessToken && tokenTiming_ &&
         tokenTiming_->accessToken == session.accessToken && monotonicNow() < tokenTiming_->usableUntil;
}

// The refresh token identifies the held session. Adding a request ID to session_ leaves it
// unchanged, so a renewal still recognises its own session after that step.
bool WorkerAccountAuth::holdsRefreshToken(const std::string& refreshToken) const {
  return session_ && session_->refreshToken == refreshToken;
}

Future<std::string> WorkerAccountAuth::getAccessToken(bool forceRefresh) {
  return accessToken(shared_from_this(), forceRefresh);
}

Task<std::string> WorkerAccountAuth::accessToken(Self self, bool forceRefresh) {
  co_await self->initialize();
  if (!self->session_) throw AccountAuthException(Code::noCurrentUser, Op::getAccessToken);
  const WorkerAuthSession current = *self->session_;
  // A pending request ID rules out the quick answer even when the token has time left, so that an
  // unfinished renewal is completed first.
  if (!forceRefresh && !current.pendingRefreshRequestId && self->tokenTiming_ &&
      self->tokenTiming_->accessToken == current.accessToken && self->monotonicNow() < self->tokenTiming_->refreshAt &&
      self->hasUsableAccess(current)) {
    co_return current.accessToken;
  }
  // A forced call also joins a renewal already running. The second attempt covers an answer that
  // is not usable on arrival, for example because its short life passed during the keychain write.
  // After two attempts the call fails instead of looping.
  WorkerAuthSession renewed = co_await self->refreshSingleFlight(current);
  if (!self->hasUsableAccess(renewed)) renewed = co_await self->refreshSingleFlight(renewed);
  if (!self->hasUsableAccess(renewed)) {
    throw AccountAuthException(Code::tokenUnavailable, Op::getAccessToken,
                               "Session refresh did not return usable access.");
  }
  co_return renewed.accessToken;
}

Future<WorkerAuthSession> WorkerAccountAuth::refreshSingleFlight(const WorkerAuthSession& session) {
  // Callers who arrive during a renewal get its future and their own session argument is ignored,
  // so two renewals do not send the same refresh token side by side. Unlike the restore, a
  // finished run is cleared on success too, as the next expiry needs a new one.
  if (refreshFuture_) return *refreshFuture_;
  auto run = refresh(shared_from_this(), session);
  refreshFuture_ = run;
  std::weak_ptr<WorkerAccountAuth> weak = weak_from_this();
  run.onComplete([weak, run] {
    auto self = weak.lock();
    if (self && self->refreshFuture_ && self->refreshFuture_->state() == run.state()) self->refreshFuture_.reset();
  });
  return run;
}

// Turns a sessionExpired answer into the end of the local session. Other failures pass through and
// leave the session in place, so a later call can try again. The epoch is read before the first
// wait, so that changes during the renewal are noticed.
Task<WorkerAuthSession> WorkerAccountAuth::refresh(Self self, WorkerAuthSession session) {
  const std::uint64_t epoch = self->epoch_;
  std::optional<AccountAuthException> expired;
  try {
    co_return co_await refreshSteps(self, session, epoch);
  } catch (const AccountAuthException& error) {
    if (error.code() != Code::sessionExpired) throw;
    expired = error;
  }
  try {
    co_await clearLocalSessionIfCurrent(self, session, epoch, Op::getAccessToken, *expired);
  } catch (...) {
    // The server has ended the session; a keychain that cannot take the
    // tombstone now only means the next restore is refused the same way.
    Loop::current().reportError(std::current_exception());
  }
  // The caller learns of the expiry whether or not the keychain could be cleared.
  throw *expired;
}

Task<WorkerAuthSession> WorkerAccountAuth::refreshSteps(Self self, WorkerAuthSession session, std::uint64_t epoch) {
  if (!session.pendingRefreshRequestId) {
    session = session.withPendingRefreshRequestId(newWorkerAuthRequestId());
    auto locked = self->mutex_.run<bool>(
        [self, session, epoch] { return persistPendingForRefresh(self, session, epoch); });
    const bool persisted = co_await locked;
    // A restore ends quietly at this point, but here a caller is waiting for a token and must get
    // an error.
    if (!persisted) {
      throw AccountAuthException(Code::interrupted, Op::getAccessToken,
                                 "The local session changed before token refresh.");
    }
  }
  // The measured time includes a retry inside requestRefresh. A first attempt that timed out
  // therefore lengthens the allowance and makes the token count as expired sooner, not later.
  const Duration start = self->monotonicNow();
  const WorkerAuthSession renewed = co_await requestRefresh(self, session);
  const AccessTokenTiming timing = self->timingFor(renewed, self->monotonicNow() - start);
  // Thrown before anything is installed, so the old session stays in memory and in the keychain.
  if (renewed.user.uid != session.user.uid || renewed.sessionId != session.sessionId) {
    throw AccountAuthException(Code::tokenSubjectMismatch, Op::getAccessToken,
                               "Session refresh returned another account.");
  }
  auto locked = self->mutex_.run<void>([self, session, renewed, timing, epoch] {
    return installRefreshed(self, session, renewed, timing, epoch);
  });
  co_await locked;
  co_return renewed;
}

// Runs under mutex_. The ID enters session_ only after it is stored, so after a failed write the
// next renewal makes a new one.
Task<bool> WorkerAccountAuth::persistPendingForRefresh(Self self, WorkerAuthSession session, std::uint64_t epoch) {
  if (epoch != self->epoch_ || !self->holdsRefreshToken(session.refreshToken)) co_return false;
  co_await writeSession(self, session, Op::getAccessToken);
  if (epoch != self->epoch_ || !self->holdsRefreshToken(session.refreshToken)) {
    co_await deleteStoredSession(self, Op::getAccessToken);
    co_return false;
  }
  self->session_ = session;
  co_return true;
}

// Returns normally only if the renewed session was installed; otherwise it throws, so that no
// caller gets the token of a session ended meanwhile. Both checks use the refresh token of from,
// since renewed may carry another. epoch_ is not raised, because the same session goes on.
Task<void> WorkerAccountAuth::installRefreshed(Self self, WorkerAuthSession from, WorkerAuthSession renewed,
                                               AccessTokenTiming timing, std::uint64_t epoch) {
  if (epoch == self->epoch_ && self->holdsRefreshToken(from.refreshToken)) {
    co_await writeSession(self, renewed, Op::getAccessToken);
    if (epoch == self->epoch_ && self->holdsRefreshToken(from.refreshToken)) {
      self->session_ = renewed;
      self->tokenTiming_ = timing;
      self->setState(AccountAuthState{renewed.user, std::nullopt});
      co_return;
    }
    co_await deleteStoredSession(self, Op::getAccessToken);
  }
  throw AccountAuthException(Code::interrupted, Op::getAccessToken, "The local session changed during token refresh.");
}

Task<WorkerAuthSession> WorkerAccountAuth::requestRefresh(Self self, WorkerAuthSession session) {
  if (!session.pendingRefreshRequestId) {
    throw AccountAuthException(Code::sessionCorrupt, Op::getAccessToken, "The durable refresh request ID is missing.");
  }
  // Both attempts send this one ID, so the server can tell a repeat from a new renewal when the
  // first answer was lost.
  const std::string requestId = *session.pendingRefreshRequestId;
  try {
    co_return co_await boundedAttempt(self->apiClient_.refreshSession(session.refreshToken, requestId),
                                      Op::getAccessToken);
  } catch (const AccountAuthException& error) {
    // Only networkUnavailable earns the single retry, and boundedAttempt reports its timeouts
    // under that code. The retry stands after the handler because co_await cannot be used in it.
    if (error.code() != Code::networkUnavailable) throw;
  }
  co_return co_await boundedAttempt(self->apiClient_.refreshSession(session.refreshToken, requestId),
                                    Op::getAccessToken);
}

// Waits for the request no longer than kBoundedAttempt. A timeout becomes networkUnavailable with
// the measured wait and the limit in its diagnostic; failures of the request itself pass through
// unchanged.
template <typename T>
Task<T> WorkerAccountAuth::boundedAttempt(Future<T> request, Op operation) {
  const TimePoint start = Loop::current().now();
  std::exception_ptr timedOut;
  try {
    co_return co_await timeout(std::move(request), kBoundedAttempt, "The account server did not answer in time");
  } catch (const TimeoutException&) {
    timedOut = std::current_exception();
  }
  throw AccountAuthException(Code::networkUnavailable, operation, std::nullopt, std::nullopt, timedOut,
                             AccountAuthRequestDiagnostic{operation, AccountAuthRequestStage::retryAttempt,
                                                          AccountAuthFailureKind::timeout,
                                                          millisecondsOf(Loop::current().now() - start),
                                                          millisecondsOf(kBoundedAttempt), std::nullopt});
}

// The template body is in a source file, so a use elsewhere links only for types instantiated
// here.
template Task<EmailChallengeResult> WorkerAccountAuth::boundedAttempt(Future<EmailChallengeResult>, Op);

// ---- sign-out -----------------------------------------------------------

Future<void> WorkerAccountAuth::signOut() { return signOutNow(shared_from_this()); }

// Signs out in memory before the first wait, then clears the keychain, the server session and the
// providers in turn. The old session is copied first because its access token is still needed for
// the server call.
Task<void> WorkerAccountAuth::signOutNow(Self self) {
  const std::optional<WorkerAuthSession> previous = self->session_;
  // Makes a restore or renewal under way fail its next epoch check, so it cannot bring the session
  // back.
  ++self->epoch_;
  // Started but not awaited, so a slow cancel does not hold up the sign-out.
  if (self->appleWebAttempt_) spawn(self->appleWebAttempt_->cancel());
  self->session_.reset();
  self->tokenTiming_.reset();
  self->pendingEmailRequest_.reset();
  self->challengeContexts_.clear();
  self->setState(AccountAuthState{});

  // Kept until the end, so that a keychain failure does not stop the server and provider steps. It
  // is then thrown, because the stored session may still be there.
  std::exception_ptr storageFailure;
  try {
    auto locked = self->mutex_.run<void>([self] { return deleteStoredSession(self, Op::signOut); });
    co_await locked;
  } catch (...) {
    storageFailure = std::current_exception();
  }
  if (previous) {
    try {
      // A failure is ignored: the local session is already gone and the providers still have to be
      // signed out.
      co_await self->apiClient_.deleteSession(previous->accessToken);
    } catch (...) {
    }
  }
  // Runs even when no session was held. Each provider has its own try, so one failure does not
  // keep the next from signing out.
  for (const auto& entry : self->providers_) {
    try {
      co_await entry.second->signOut();
    } catch (...) {
    }
  }
  if (storageFailure) {
    throw AccountAuthException(Code::providerSessionCleanupFailed, Op::signOut, std::nullopt, std::nullopt,
                               storageFailure);
  }
}

}  // namespace orvane::account
