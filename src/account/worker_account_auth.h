// The account authenticator: the one owner of this installation's account
// session. It restores the stored session at start and renews it once, hands
// out access tokens (renewed ahead of expiry on the monotonic clock, one
// renewal at a time), publishes the authentication state, runs the
// interactive sign-in flows and signs out.
//
// Every step that waits captures the epoch (raised whenever a session is
// installed or dropped) and, before it changes the session or the keychain,
// checks that the epoch and the installed session are still the ones it
// started from; otherwise it abandons its result.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/account_auth_state.h"
#include "account/apple_web_sign_in_provider.h"
#include "core/async/async_mutex.h"
#include "account/identity_provider.h"
#include "account/session_store.h"
#include "account/worker_auth_api_client.h"
#include "core/async/stream.h"

namespace orvane::account {

// Must be owned by a std::shared_ptr, hence the private constructor and create. The flows are
// static coroutines that take Self by value, and that copy in the coroutine frame keeps the object
// alive across their waits; a member coroutine relying on a bare this would lose that.
class WorkerAccountAuth : public std::enable_shared_from_this<WorkerAccountAuth> {
 public:
  static constexpr Duration kBoundedAttempt = std::chrono::seconds(12);
  static constexpr Duration kRefreshSkew = std::chrono::seconds(60);
  static constexpr Duration kMinimumAllowance = std::chrono::seconds(30);
  // Five minutes: an e-mail request whose outcome stayed open is repeated under its old request id
  // within this time. An id made at 1,000,000 serves up to 1,299,999; at 1,300,000 a new one is
  // made.
  static constexpr std::int64_t kEmailRequestReuseMs = 300 * 1000;
  // Adding a ninth context drops the oldest, and a code for that challenge is then refused as
  // missing or expired.
  static constexpr std::size_t kMaxChallengeContexts = 8;

  // AccountAuthException invalidConfiguration "The local identity-provider
  // configuration is invalid." for an emailOtp provider or two providers of
  // one method.
  static std::shared_ptr<WorkerAccountAuth> create(WorkerAuthConfiguration configuration,
                                                   std::vector<std::shared_ptr<AccountIdentityProvider>> providers,
                                                   std::shared_ptr<AccountRequestSigner> signer,
                                                   std::shared_ptr<platform::SecureStore> keychain,
                                                   std::shared_ptr<WorkerAuthHttpTransport> transport);

  // Restores the session; callers share one run until it fails.
  Future<void> initialize();
  // Waits for initialize, then delivers the current state and every later
  // one; a failed initialize is delivered as an error and ends the stream.
  Stream<AccountAuthState> authStateChanges();
  // Returns a reference to the live member, so a caller that needs the same value on both sides of
  // a wait must copy it first.
  const AccountAuthState& currentState() const { return currentState_; }
  const AccountAuthCapabilities& capabilities() const { return capabilities_; }
  const WorkerAuthConfiguration& configuration() const { return configuration_; }

  Future<std::string> getAccessToken(bool forceRefresh = false);
  Future<void> signOut();

  // Signing in takes no expectedAccountId, a sensitive action takes none or the current account's,
  // and account deletion needs one when no session is installed. The returned times are on this
  // device's clock.
  Future<AccountEmailOtpChallenge> requestEmailOtp(std::string email, std::optional<std::string> expectedAccountId,
                                                   AccountAuthPurpose purpose);
  // Accepts challenges requested through this object, as their contexts live in its memory. A
  // failed verification keeps the context, so another code can be tried for the same challenge.
  Future<AccountAuthentication> verifyEmailOtp(std::string challengeId, std::string code);
  Future<AccountAuthentication> authenticateWithProvider(std::optional<std::string> expectedAccountId,
                                                         AccountAuthMethod method, AccountAuthPurpose purpose);
  // The server and platform checks report through the returned future instead of throwing.
  // isCurrent and onSessionInstalled may be empty, redeem may not; it runs after initialize and
  // only while no session is installed.
  Future<void> installDeviceEnrollmentSession(std::string server, std::function<bool()> isCurrent,
                                              std::function<void()> onSessionInstalled,
                                              std::function<Future<WorkerAuthSession>()> redeem);

 private:
  // Belongs to the access token it names. The install steps replace it together with session_,
  // with no wait in between, so a new session is not seen with the old timing.
  struct AccessTokenTiming {
    std::string accessToken;
    Duration refreshAt{};
    Duration usableUntil{};
  };
  // What prepareFlow settled before the first request. Both fields are empty for a sign-in and
  // both are set for a sensitive action; an account without a token means account deletion with no
  // session installed.
  struct PreparedFlow {
    std::optional<std::string> accountId;
    std::optional<std::string> accessToken;
  };
  // The situation a challenge was created in, compared with the present one before its proof is
  // exchanged. It records that a token existed but not the token, which may be renewed in the
  // meantime.
  struct ChallengeContext {
    AccountAuthMethod method = AccountAuthMethod::emailOtp;
    AccountAuthPurpose purpose = AccountAuthPurpose::signIn;
    std::optional<std::string> accountId;
    std::uint64_t epoch = 0;
    // True requires the same account to be signed in still when the proof is exchanged; false
    // requires that there is no session at all.
    bool hadAccessToken = false;
  };
  struct EmailRequestContext {
    std::string email;
    AccountAuthPurpose purpose = AccountAuthPurpose::signIn;
    std::optional<std::string> accountId;
    std::uint64_t epoch = 0;
    // Compares every member, so a field added to this struct also narrows when a request id may be
    // reused.
    friend bool operator==(const EmailRequestContext&, const EmailRequestContext&) = default;
  };
  // The single e-mail request that may be repeated under its old id. A request with another
  // context replaces it, and a definite answer or an installed session removes it.
  struct PendingEmailRequest {
    EmailRequestContext context;
    std::string requestId;
    UtcMillis expiresAt = 0;
  };
  // Sets the interactive flag for the life of a flow.
  class InteractiveGuard {
   public:
    // Does not raise the flag itself: enterInteractive does so first, and it should stay the one
    // place that creates guards.
    explicit InteractiveGuard(std::shared_ptr<WorkerAccountAuth> owner) : owner_(std::move(owner)) {}
    InteractiveGuard(const InteractiveGuard&) = delete;
    InteractiveGuard& operator=(const InteractiveGuard&) = delete;
    // Runs on success and failure alike when the flow's coroutine ends. Copying is deleted because
    // the end of a second guard would clear the flag while the flow still runs.
    ~InteractiveGuard() { owner_->interactive_ = false; }

   private:
    std::shared_ptr<WorkerAccountAuth> owner_;
  };
  using Self = std::shared_ptr<WorkerAccountAuth>;

  WorkerAccountAuth(WorkerAuthConfiguration configuration,
                    std::vector<std::pair<AccountAuthMethod, std::shared_ptr<AccountIdentityProvider>>> providers,
                    std::shared_ptr<AccountRequestSigner> signer, std::shared_ptr<platform::SecureStore> keychain,
                    std::shared_ptr<WorkerAuthHttpTransport> transport);

  // Used to measure round trips, so that a change of the wall clock during a request does not
  // distort the token timing.
  Duration monotonicNow() const;
  UtcMillis utcNowMs() const;
  // The install steps call this last, after the session, its timing and the epoch are in place, so
  // whoever reacts to the state finds the matching session.
  void setState(AccountAuthState state);
  AccessTokenTiming timingFor(const WorkerAuthSession& session, Duration roundTrip) const;
  bool hasUsableAccess(const WorkerAuthSession& session) const;
  bool holdsRefreshToken(const std::string& refreshToken) const;
  void requireCapability(AccountAuthMethod method, AccountAuthOperation operation) const;
  std::unique_ptr<InteractiveGuard> enterInteractive();
  std::shared_ptr<AccountIdentityProvider> providerFor(AccountAuthMethod method) const;

  // Keychain steps through this authenticator's mutex; failures become
  // sessionStorageUnavailable with the operation.
  Future<void> writeSessionLocked(WorkerAuthSession session, AccountAuthOperation operation);
  static Task<void> writeSession(Self self, WorkerAuthSession session, AccountAuthOperation operation);
  static Task<void> deleteStoredSession(Self self, AccountAuthOperation operation);

  static Task<void> initializeOnce(Self self);
  static Task<bool> persistPendingForRestore(Self self, WorkerAuthSession session, std::uint64_t epoch);
  static Task<void> installRestored(Self self, WorkerAuthSession session, AccessTokenTiming timing, std::uint64_t epoch);
  static Task<void> clearStoredSession(Self self, AccountAuthException terminationError);
  static Task<void> clearLocalSessionIfCurrent(Self self, WorkerAuthSession session, std::uint64_t epoch,
                                               AccountAuthOperation operation,
                                               std::optional<AccountAuthException> terminationError);

  static Task<std::string> accessToken(Self self, bool forceRefresh);
  Future<WorkerAuthSession> refreshSingleFlight(const WorkerAuthSession& session);
  static Task<WorkerAuthSession> refresh(Self self, WorkerAuthSession session);
  static Task<WorkerAuthSession> refreshSteps(Self self, WorkerAuthSession session, std::uint64_t epoch);
  static Task<bool> persistPendingForRefresh(Self self, WorkerAuthSession session, std::uint64_t epoch);
  static Task<void> installRefreshed(Self self, WorkerAuthSession from, WorkerAuthSession renewed,
                                     AccessTokenTiming timing, std::uint64_t epoch);
  static Task<WorkerAuthSession> requestRefresh(Self self, WorkerAuthSession session);
  template <typename T>
  static Task<T> boundedAttempt(Future<T> request, AccountAuthOperation operation);

  static Task<void> signOutNow(Self self);

  // May wait for a token renewal, so callers read epoch_ after it returns and not before.
  static Task<PreparedFlow> prepareFlow(Self self, std::optional<std::string> expectedAccountId,
                                        AccountAuthOperation operation, AccountAuthPurpose purpose);
  static Task<std::optional<std::string>> accessTokenForChallenge(Self self, ChallengeContext context);
  static Task<void> installInteractiveSession(Self self, WorkerAuthSession session, ChallengeContext context,
                                              AccountAuthOperation operation, Duration roundTrip,
                                              std::function<bool()> isCurrent,
                                              std::function<void()> onSessionInstalled);
  // Must run inside mutex_; installInteractiveSession is the entry that takes it. An empty
  // isCurrent counts as current.
  static Task<void> installInteractiveLocked(Self self, WorkerAuthSession session, ChallengeContext context,
                                             AccountAuthOperation operation, AccessTokenTiming timing,
                                             std::function<bool()> isCurrent,
                                             std::function<void()> onSessionInstalled);
  static Task<AccountEmailOtpChallenge> requestEmailOtpNow(Self self, std::string email,
                                                           std::optional<std::string> expectedAccountId,
                                                           AccountAuthPurpose purpose);
  static Task<EmailChallengeResult> emailChallengeWithRetry(Self self, PreparedFlow flow, std::string email,
                                                            AccountAuthPurpose purpose, std::string requestId);
  static Task<AccountAuthentication> verifyEmailOtpNow(Self self, std::string challengeId, std::string code);
  static Task<AccountAuthentication> authenticateWithProviderNow(Self self,
                                                                 std::optional<std::string> expectedAccountId,
                                                                 AccountAuthMethod method, AccountAuthPurpose purpose);
  static Task<AccountAuthentication> providerExchange(Self self, std::shared_ptr<AccountIdentityProvider> provider,
                                                      ChallengeContext context, PreparedFlow flow);
  static Task<AccountAuthentication> appleWebFlow(Self self, std::shared_ptr<AppleWebSignInAccountProvider> provider,
                                                  ChallengeContext context, PreparedFlow flow);
  // The two flags are shared with appleWebFlow because a failed step returns no value: the caller
  // still has to learn how far the attempt came before it decides what to clean up.
  static Task<AccountAuthentication> appleWebSteps(Self self, std::shared_ptr<AppleWebAuthenticationAttempt> attempt,
                                                   ChallengeContext context, PreparedFlow flow,
                                                   std::shared_ptr<bool> installed, std::shared_ptr<bool> exchangeSent);
  static Task<void> installEnrollmentNow(Self self, std::function<bool()> isCurrent,
                                         std::function<void()> onSessionInstalled,
                                         std::function<Future<WorkerAuthSession>()> redeem);
  // Unlike isCurrent above, currency reports a stale flow by throwing.
  static Task<void> installEnrollmentLocked(Self self, WorkerAuthSession session, AccessTokenTiming timing,
                                            std::function<void()> currency, std::function<void()> onSessionInstalled);
  static Task<void> forwardStates(Self self, std::shared_ptr<StreamController<AccountAuthState>> controller);

  WorkerAuthConfiguration configuration_;
  WorkerAuthApiClient apiClient_;
  std::vector<std::pair<AccountAuthMethod, std::shared_ptr<AccountIdentityProvider>>> providers_;
  SecureWorkerAuthSessionStore store_;
  TimePoint createdAt_;
  // Held over an install's checks, keychain write and member changes, so that two installs cannot
  // interleave at the waits between them.
  AsyncMutex mutex_;
  std::vector<std::shared_ptr<StreamController<AccountAuthState>>> watchers_;
  AccountAuthState currentState_;
  AccountAuthCapabilities capabilities_;
  // The e-mail flow takes the code length and the lifetime and resend limits from here, and fails
  // if one it needs is absent.
  std::optional<WorkerAuthServerConfiguration> serverConfiguration_;
  std::optional<WorkerAuthSession> session_;
  std::optional<AccessTokenTiming> tokenTiming_;
  std::optional<Future<void>> initializeFuture_;
  std::optional<Future<WorkerAuthSession>> refreshFuture_;
  // An install raises it, which makes flows that captured the earlier value end as interrupted.
  std::uint64_t epoch_ = 0;

  // Oldest first, which is why eviction takes the front. A verified challenge removes its own
  // entry and an enrollment clears the list; entries left by another install stay but fail the
  // epoch check.
  std::vector<std::pair<std::string, ChallengeContext>> challengeContexts_;
  std::optional<PendingEmailRequest> pendingEmailRequest_;
  // Covers code verification, provider sign-in and enrollment. Requesting an e-mail code does not
  // take it, so that may run beside one of them.
  bool interactive_ = false;
  // The attempt now running; appleWebFlow clears it only if it still holds that flow's own
  // attempt.
  std::shared_ptr<AppleWebAuthenticationAttempt> appleWebAttempt_;
};

}  // namespace orvane::account
