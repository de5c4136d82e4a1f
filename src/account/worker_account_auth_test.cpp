/*
 * Exercises the worker's account authenticator from its public calls down to the requests it sends
 * and the session text it leaves in the secure store, with the server, keychain, signer and Google
 * client replaced by fakes. Most tests seed a stored session, script the server's answers, then
 * call the authenticator and move a fake clock by hand, so timeouts and token lifetimes are
 * checked to the millisecond without waiting. A call returns a future that makes progress while
 * the loop runs, which is why each step is followed by an advance, a run until idle or a helper
 * that does so. The fakes are shared with the authenticator, so a route or fault set between two
 * steps affects whatever it does next.
 */
#include "account/worker_account_auth.h"

#include <gtest/gtest.h>

#include "account/testing/fake_sign_in_server.h"
#include "account/google_sign_in_provider.h"
#include "account/testing/session_testing.h"
#include "account/testing/worker_auth_testing.h"
#include "core/async/asio_loop.h"
#include "core/async/fake/fake_loop.h"
#include "platform/account_support/fake/fake_google_sign_in_client.h"
#include "platform/account_support/fake/fake_secure_store.h"

namespace orvane::account {
namespace {

using namespace std::chrono_literals;
using Code = AccountAuthErrorCode;
using Op = AccountAuthOperation;
using platform::SecureStoreOperation;
using testing::FakeSignInServer;

// Routes are keyed by method and path together, while requestsTo takes the path alone. A test that
// cares about the method of a recorded request has to check it separately.
constexpr const char* kRefresh = "POST /v1/auth/session/refresh";
constexpr const char* kEmailChallenges = "POST /v1/auth/email/challenges";

// Members are destroyed in reverse order of declaration: the authenticator drops its reference
// first and the loop goes last, after everything that may still have work queued on it. Keep the
// loop first and auth last when adding members.
class AuthenticatorTest : public ::testing::Test {
 protected:
  AuthenticatorTest() {
    // Runs in the body because it needs the members below, whose default initialisers have all
    // finished by now. Google is the one provider registered, so any other method has nobody to
    // handle it.
    auth = WorkerAccountAuth::create(configuration, {std::make_shared<GoogleSignInAccountProvider>("cid", "sid", google)},
                                     signer, keychain, server);
  }
  // The body runs before any member is destroyed, so the loop can still resume the coroutines that
  // the two releases wake.
  ~AuthenticatorTest() override {
    // Release whatever the test left waiting so no coroutine frame outlives it.
    server->hung.clear();
    keychain->releaseHung();
    loop.runUntilIdle();
  }

  // Takes the key from a temporary store built on the same configuration and keychain, so the
  // helpers address the same entry as the authenticator instead of repeating how the key is
  // formed.
  std::string storeKey() const { return SecureWorkerAuthSessionStore(configuration, keychain).key(); }
  // Writes straight into the fake, past any fault or delay in force. It replaces whatever was
  // there, a tombstone included.
  void storeSession(const WorkerAuthSession& session) {
    keychain->seed(SecureWorkerAuthSessionStore::kService, storeKey(), session.encode(configuration));
  }
  // Gives nullopt both for a missing entry and for a tombstone. Where the difference matters, ask
  // storedTombstone as well.
  std::optional<WorkerAuthSession> storedSession() const {
    const auto text = keychain->peek(SecureWorkerAuthSessionStore::kService, storeKey());
    if (!text || *text == SecureWorkerAuthSessionStore::kTombstone) return std::nullopt;
    return WorkerAuthSession::decode(*text, configuration);
  }
  // An empty optional compares unequal to the constant, so a missing entry counts as no tombstone.
  bool storedTombstone() const {
    return keychain->peek(SecureWorkerAuthSessionStore::kService, storeKey()) == SecureWorkerAuthSessionStore::kTombstone;
  }
  // Ids come in the order of the recorded requests, one per attempt. A retry under the same id
  // therefore shows up as a repeated element, and the size counts attempts rather than renewals.
  std::vector<std::string> refreshRequestIds() const {
    std::vector<std::string> ids;
    for (const auto& request : server->requestsTo("/v1/auth/session/refresh")) {
      ids.push_back(FakeSignInServer::bodyField(request, "requestId").asString());
    }
    return ids;
  }
  // Runs what is ready but does not move the clock, so a failure that depends on a timeout needs
  // its advance before this call. Exceptions of another type are not caught here and end the test.
  template <typename T>
  AccountAuthException failureOf(const Future<T>& future) {
    loop.runUntilIdle();
    EXPECT_TRUE(future.isDone());
    try {
      future.get();
    } catch (const AccountAuthException& error) {
      return error;
    }
    ADD_FAILURE() << "expected an AccountAuthException";
    // Reached when the future held a value. The failure is already recorded, and this placeholder
    // just lets the caller carry on comparing.
    return AccountAuthException(Code::unknown, Op::initialize);
  }
  // A signed-in authenticator whose restore renewal took roundTrip.
  void signIn(Duration roundTrip = 2s, long long accessSeconds = 900) {
    // The restore renews the seeded record at once, so after signIn the current token is access-2
    // and the next successful renewal yields access-3.
    storeSession(testing::sessionRecord());
    server->answerRefreshes(roundTrip, accessSeconds);
    auto initialized = auth->initialize();
    loop.advance(roundTrip);
    loop.resultOf(initialized);
    // A fatal assertion leaves just this helper, not the test that called it.
    ASSERT_TRUE(auth->currentState().user);
  }

  FakeLoop loop;
  WorkerAuthConfiguration configuration{"https://api.example.com"};
  std::shared_ptr<platform::FakeSecureStore> keychain = std::make_shared<platform::FakeSecureStore>();
  std::shared_ptr<FakeSignInServer> server = std::make_shared<FakeSignInServer>();
  std::shared_ptr<testing::RecordingSigner> signer = std::make_shared<testing::RecordingSigner>();
  std::shared_ptr<platform::FakeGoogleSignInClient> google = std::make_shared<platform::FakeGoogleSignInClient>();
  std::shared_ptr<WorkerAccountAuth> auth;
};

TEST_F(AuthenticatorTest, RestoreMakesTheRequestIdDurableAndRetriesWithItAfterAFailedStart) {
  storeSession(testing::sessionRecord());
  // The unanswered request freezes the restore between storing its id and receiving the result,
  // which is the moment a crash would leave behind.
  server->route(kRefresh, server->hang());
  auto first = auth->initialize();
  loop.runUntilIdle();
  const auto pending = storedSession()->pendingRefreshRequestId;
  ASSERT_TRUE(pending) << "the id is stored before the renewal is sent";
  EXPECT_EQ(refreshRequestIds(), std::vector<std::string>{*pending});

  // Each attempt is bounded at 12 s. The first advance ends attempt one and sends attempt two, and
  // the second ends attempt two, so the start fails after 24 s.
  loop.advance(12s);
  EXPECT_EQ(refreshRequestIds(), (std::vector<std::string>{*pending, *pending})) << "second bounded attempt";
  loop.advance(12s);
  const auto error = failureOf(first);
  EXPECT_EQ(error.code(), Code::networkUnavailable);
  EXPECT_EQ(error.operation(), Op::initialize);
  EXPECT_EQ(error.diagnostic()->stage, AccountAuthRequestStage::retryAttempt);
  EXPECT_FALSE(auth->currentState().user);
  // The id has to survive the failure. The server may have handled a request whose answer was
  // lost, and repeating the id lets it recognise the renewal as the same one.
  EXPECT_EQ(storedSession()->pendingRefreshRequestId, pending);

  server->answerRefreshes();
  loop.resultOf(auth->initialize());
  // One configuration request for each of the two initialize calls: the failed start does not
  // prevent a fresh one.
  EXPECT_EQ(server->requestsTo("/v1/auth/config?platform=macos").size(), 2u);
  EXPECT_EQ(refreshRequestIds().back(), *pending);
  EXPECT_EQ(auth->currentState().user->uid, "user-1");
  EXPECT_EQ(storedSession()->accessToken, "access-2");
  // Storing the new tokens also clears the pending id, so a later renewal gets an id of its own.
  EXPECT_EQ(storedSession()->pendingRefreshRequestId, std::nullopt);
  EXPECT_EQ(loop.resultOf(auth->getAccessToken()), "access-2");
}

TEST_F(AuthenticatorTest, ASlowKeychainWriteAfterRestoreDoesNotPostponeTheRenewal) {
  storeSession(testing::sessionRecord());
  server->answerRefreshes(2s, 900);
  auto initialized = auth->initialize();
  // Lets the pending id be stored and the request go out before the fault is set, so the slow
  // write hits the storing of the answer and not the step before the request.
  loop.runUntilIdle();
  const std::size_t renewals = refreshRequestIds().size();
  platform::FakeSecureStore::Fault slowWrite;
  slowWrite.delay = 10s;
  keychain->setFault(platform::SecureStoreOperation::put, slowWrite);
  // The first advance delivers the answer, and the second covers the 10 s the write takes.
  loop.advance(2s);
  loop.advance(10s);
  loop.resultOf(initialized);
  ASSERT_TRUE(auth->currentState().user);
  // The next renewal also writes to the keychain, and a delay left in place would keep it from
  // finishing within its 2 s.
  keychain->setFault(platform::SecureStoreOperation::put, {});

  // Due 810 s after the answer arrived (900 s less the 30 s allowance and
  // the 60 s skew), however long the keychain took to store it.
  loop.advance(800s - 1ms);
  // 10 s of the 810 s went by during the write, so 800 s remain. One millisecond earlier the token
  // is still served without a request.
  loop.resultOf(auth->getAccessToken());
  EXPECT_EQ(refreshRequestIds().size(), renewals);
  loop.advance(1ms);
  auto renewed = auth->getAccessToken();
  loop.advance(2s);
  loop.resultOf(renewed);
  EXPECT_EQ(refreshRequestIds().size(), renewals + 1);
}

TEST_F(AuthenticatorTest, TokenIsRenewedAtTheLifetimeLessTheAllowanceAndTheSkew) {
  // The 2 s round trip lies within the 30 s allowance and does not shorten the lifetime: 900 - 30
  // - 60 = 810 s after the answer.
  signIn(2s);
  const std::size_t renewals = refreshRequestIds().size();
  const std::string token = loop.resultOf(auth->getAccessToken());
  loop.advance(810s - 1ms);
  EXPECT_EQ(loop.resultOf(auth->getAccessToken()), token);
  EXPECT_EQ(refreshRequestIds().size(), renewals) << "the fast path sends nothing";
  loop.advance(1ms);
  // At exactly 810 s the token counts as due. The call now waits for the server, so the clock must
  // move by the round trip that signIn configured.
  auto renewed = auth->getAccessToken();
  loop.advance(2s);
  EXPECT_NE(loop.resultOf(renewed), token);
  EXPECT_EQ(refreshRequestIds().size(), renewals + 1);
}

TEST_F(AuthenticatorTest, ARoundTripLongerThanThirtySecondsShortensTheToken) {
  loop.resultOf(auth->initialize());
  server->answerRefreshes();
  // The redeem callback answers 40 s after it is called. That exceeds the 30 s allowance, so the
  // measured time takes its place: 900 - 40 - 60 = 800 s of use after the answer arrives.
  auto installed = auth->installDeviceEnrollmentSession("https://api.example.com", {}, {}, [] {
    Completer<WorkerAuthSession> redeemed;
    Loop::current().addTimer(Loop::current().now() + 40s, [redeemed] {
      redeemed.complete(WorkerAuthSession::fromJson(
          testing::sessionObject("session-1", "a", "r", "user-1", testing::kServerTime, 900, 0), false, false));
    });
    return redeemed.future();
  });
  loop.advance(40s);
  loop.resultOf(installed);
  loop.advance(800s - 1ms);
  EXPECT_EQ(loop.resultOf(auth->getAccessToken()), "a");
  // No renewal has been sent up to here: the token in use is the one the enrollment itself
  // delivered.
  EXPECT_TRUE(refreshRequestIds().empty());
  loop.advance(1ms);
  EXPECT_EQ(loop.resultOf(auth->getAccessToken()), "access-2");
}

TEST_F(AuthenticatorTest, ShortLifetimeRenewsFirstAndFailedRenewalsFailEveryCall) {
  // 80 - 30 - 60 is below zero, so the token is due for renewal from the moment it arrives, and
  // every call goes to the server first.
  signIn(2s, 80);
  server->route(kRefresh, FakeSignInServer::answer(429, R"({"error":"slow down","code":"rate_limited"})"));
  EXPECT_EQ(failureOf(auth->getAccessToken()).code(), Code::rateLimited);
  // Only 10 s of the 80 s lifetime have passed. The call still reports the failed renewal instead
  // of falling back on the token it holds.
  loop.advance(10s);
  EXPECT_EQ(failureOf(auth->getAccessToken()).code(), Code::rateLimited) << "although the token is still usable";
}

TEST_F(AuthenticatorTest, AnExpiredRenewalAnswerIsRenewedOnceMoreThenRefused) {
  signIn();
  // The renewal itself succeeds, but its token has a lifetime of 0 s. The error is therefore
  // tokenUnavailable and not a network failure. With no round trip configured, the clock need not
  // move.
  server->answerRefreshes({}, 0);
  const auto error = failureOf(auth->getAccessToken(true));
  EXPECT_EQ(error.code(), Code::tokenUnavailable);
  EXPECT_EQ(error.authMessage(), "Session refresh did not return usable access.");
}

TEST_F(AuthenticatorTest, ConcurrentCallersShareOneRenewal) {
  signIn();
  loop.advance(810s);
  const std::size_t renewals = refreshRequestIds().size();
  // All three calls are made before the loop runs again, so the later ones find the renewal under
  // way. A forced call joins it too instead of starting a second one.
  auto a = auth->getAccessToken();
  auto b = auth->getAccessToken();
  auto c = auth->getAccessToken(true);
  loop.advance(2s);
  EXPECT_EQ(refreshRequestIds().size(), renewals + 1);
  EXPECT_EQ(loop.resultOf(a), loop.resultOf(b));
  EXPECT_EQ(loop.resultOf(b), loop.resultOf(c));
}

TEST_F(AuthenticatorTest, BoundedAttemptIsRepeatedOnceWithTheSameIdAndAgainOnTheNextCall) {
  signIn();
  server->route(kRefresh, server->hang());
  auto token = auth->getAccessToken(true);
  loop.runUntilIdle();
  const auto pending = storedSession()->pendingRefreshRequestId;
  ASSERT_TRUE(pending);
  loop.advance(12s);
  loop.advance(12s);
  const auto error = failureOf(token);
  EXPECT_EQ(error.code(), Code::networkUnavailable);
  EXPECT_EQ(error.operation(), Op::getAccessToken);
  // The diagnostic describes the last attempt alone: its 12000 ms limit and the 12000 ms it took,
  // not the 24 s of both together.
  EXPECT_EQ(error.diagnostic(), (AccountAuthRequestDiagnostic{Op::getAccessToken, AccountAuthRequestStage::retryAttempt,
                                                              AccountAuthFailureKind::timeout, 12000, 12000,
                                                              std::nullopt}));
  EXPECT_TRUE(auth->currentState().user) << "the session stays for the next attempt";

  server->answerRefreshes();
  // Not forced, and only 24 s into a 900 s lifetime, yet the call renews: an unfinished renewal is
  // completed before its token is replaced or served.
  EXPECT_EQ(loop.resultOf(auth->getAccessToken()), "access-3");
  const auto ids = refreshRequestIds();
  // The last three ids are the two attempts that timed out and the one that succeeded. The id used
  // by signIn's restore comes before them and is left out.
  EXPECT_EQ(std::vector<std::string>(ids.end() - 3, ids.end()), (std::vector<std::string>(3, *pending)));
}

TEST_F(AuthenticatorTest, SignOutDuringARenewalLeavesTheTombstoneAndInterruptsTheCaller) {
  signIn();
  server->route(kRefresh, server->hang());
  server->route("DELETE /v1/auth/session", FakeSignInServer::answer(204, ""));
  auto token = auth->getAccessToken(true);
  loop.runUntilIdle();
  // Proves the renewal is waiting at the server, and guards the front() further down.
  ASSERT_EQ(server->hung.size(), 1u);
  loop.resultOf(auth->signOut());
  EXPECT_FALSE(auth->currentState().user);
  EXPECT_TRUE(storedTombstone());
  const auto signOutRequest = server->requestsTo("/v1/auth/session").at(0);
  EXPECT_EQ(signOutRequest.method, "DELETE");
  // The sign-out is authorised with the token held before the renewal, since the new one has not
  // arrived.
  EXPECT_NE(std::find(signOutRequest.headers.begin(), signOutRequest.headers.end(),
                      std::pair<std::string, std::string>{"authorization", "Bearer access-2"}),
            signOutRequest.headers.end());
  EXPECT_EQ(google->signOutCalls(), 0u) << "the provider was never initialised";

  // The answer arrives after the sign-out and carries a valid session. Had the renewal stored it,
  // the tombstone would be gone and the user signed in again at the next start.
  server->hung.front().complete(
      FakeSignInServer::json(200, testing::envelopeText(testing::sessionObject("session-1", "late", "refresh-late"))));
  const auto error = failureOf(token);
  EXPECT_EQ(error.code(), Code::interrupted);
  EXPECT_EQ(error.authMessage(), "The local session changed during token refresh.");
  EXPECT_TRUE(storedTombstone());
  EXPECT_FALSE(auth->currentState().user);
}

// The keyring refuses the sign-out's mark while the server cannot be reached
// to end the session either: nothing may sign the user back in at the next
// start.
TEST_F(AuthenticatorTest, ASignOutTheKeyringRefusesToMarkLeavesNoSessionForTheNextStart) {
  signIn();
  // The fault applies to the next put alone, so the tombstone write fails while later keychain
  // calls work.
  keychain->faultNext(SecureStoreOperation::put,
                      {.error = std::make_exception_ptr(PlatformException(platform::kSecureStoreFailed, "refused"))});
  server->route("DELETE /v1/auth/session", [](const WorkerAuthHttpRequest&) {
    return makeFailedFuture<WorkerAuthHttpResponse>(std::make_exception_ptr(SocketException("unreachable")));
  });
  auto signedOut = auth->signOut();
  loop.runUntilIdle();
  EXPECT_FALSE(auth->currentState().user);

  // A second authenticator over the same keychain stands in for the next start of the program. It
  // shares no memory with the first, so whatever it restores must come from the store.
  auto restarted = WorkerAccountAuth::create(configuration, {}, signer, keychain, server);
  auto restored = restarted->initialize();
  // The refresh route from signIn still answers after 2 s. A session left behind would therefore
  // be renewed within this advance and show up as a signed-in user.
  loop.advance(2s);
  loop.resultOf(restored);
  EXPECT_FALSE(restarted->currentState().user) << "signed in again after a restart";
  EXPECT_EQ(storedSession(), std::nullopt);
  ASSERT_TRUE(signedOut.isDone());
  EXPECT_FALSE(signedOut.hasError()) << "the session is gone from this computer";
}

TEST_F(AuthenticatorTest, HungKeychainFailsTheRenewalAsStorageUnavailableInsteadOfBlockingTokens) {
  signIn();
  // The first write of a renewal stores its request id, so the hang stops it before anything is
  // sent to the server.
  keychain->faultNext(SecureStoreOperation::put, {.hang = true});
  auto token = auth->getAccessToken(true);
  // The store gives up on an operation after this limit, which turns an endless hang into an error
  // the caller can see.
  loop.advance(SecureWorkerAuthSessionStore::kOperationLimit);
  const auto error = failureOf(token);
  EXPECT_EQ(error.code(), Code::sessionStorageUnavailable);
  EXPECT_EQ(error.operation(), Op::getAccessToken);
  auto next = auth->getAccessToken(true);
  loop.advance(2s);
  EXPECT_EQ(loop.resultOf(next), "access-3") << "the keychain's hang holds up nothing after it";
}

TEST_F(AuthenticatorTest, AKeyringUnlockPromptAnsweredLateStillRestoresAndRenews) {
  storeSession(testing::sessionRecord());
  server->answerRefreshes(2s, 900);
  // A prompt differs from a hang: the keychain is waiting for the user, and the operation still
  // finishes once the answer comes.
  keychain->faultNext(SecureStoreOperation::get, {.prompt = 20s});
  auto initialized = auth->initialize();
  // First the user's answer, then the round trip of the renewal, which cannot start before the
  // session has been read.
  loop.advance(20s);
  loop.advance(2s);
  loop.resultOf(initialized);
  ASSERT_TRUE(auth->currentState().user) << "the restore waited for the user's answer";

  // Here the prompt holds up the write of the request id, so the renewal goes out after it and
  // again needs its own 2 s.
  keychain->faultNext(SecureStoreOperation::put, {.prompt = 20s});
  auto token = auth->getAccessToken(true);
  loop.advance(20s);
  loop.advance(2s);
  EXPECT_EQ(loop.resultOf(token), "access-3");
  EXPECT_EQ(storedSession()->accessToken, "access-3");
}

TEST_F(AuthenticatorTest, RestoreEndsSignedOutWhenTheServerEndedTheSession) {
  storeSession(testing::sessionRecord());
  server->route(kRefresh, FakeSignInServer::answer(401, R"({"error":"gone","code":"auth_refresh_invalid"})"));
  auto states = auth->authStateChanges();
  std::vector<AccountAuthState> seen;
  auto subscription = states.listen([&seen](const AccountAuthState& state) { seen.push_back(state); });
  // The restore completes normally although the session is gone. The reason is reported through
  // terminationError in the state, not as an error of initialize.
  loop.resultOf(auth->initialize());
  EXPECT_TRUE(storedTombstone());
  ASSERT_TRUE(auth->currentState().terminationError);
  EXPECT_EQ(auth->currentState().terminationError->code(), Code::sessionExpired);
  // The listener was attached before the start and sees a single signed-out state: the stored user
  // is not announced before the server has confirmed the session.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].user);
  EXPECT_EQ(failureOf(auth->getAccessToken()).code(), Code::noCurrentUser);
}

TEST_F(AuthenticatorTest, CorruptStoredSessionIsClearedAndAnotherAccountOnRestoreIsRefused) {
  keychain->seed(SecureWorkerAuthSessionStore::kService, storeKey(), "{not json");
  // Unreadable text is treated like a session that has ended: initialize succeeds, the state names
  // the cause, and the tombstone replaces the text so the next start does not trip over it.
  loop.resultOf(auth->initialize());
  EXPECT_EQ(auth->currentState().terminationError->code(), Code::sessionCorrupt);
  EXPECT_TRUE(storedTombstone());

  // The first authenticator has already finished its start, so a fresh one is needed to run a
  // restore again. The seeding below replaces the tombstone.
  auto other = WorkerAccountAuth::create(configuration, {}, signer, keychain, server);
  storeSession(testing::sessionRecord());
  // The server accepts the renewal but names a user other than the stored one. Unlike an ended
  // session, this makes initialize itself fail.
  server->route(kRefresh, FakeSignInServer::answer(200, testing::envelopeText(testing::sessionObject(
                                                            "session-1", "a", "r", "someone-else"))));
  const auto error = failureOf(other->initialize());
  EXPECT_EQ(error.code(), Code::tokenSubjectMismatch);
  EXPECT_EQ(error.authMessage(), "Session restore returned another account.");
  EXPECT_TRUE(storedTombstone());
}

// The program ends while the start's restore waits on a keyring that has
// not answered: the restore ends with the loop, and with it the
// authenticator and the keyring it held, which held the restore's reader.
TEST(AuthenticatorAtLoopEnd, ARestoreWaitingOnTheKeyringEndsWithTheLoop) {
  std::weak_ptr<WorkerAccountAuth> weakAuth;
  std::weak_ptr<platform::FakeSecureStore> weakKeychain;
  {
    // A real loop, declared first in the block and so destroyed last. The locals drop their
    // references before it, leaving the suspended restore as the remaining holder until the loop
    // goes.
    AsioLoop loop;
    auto keychain = std::make_shared<platform::FakeSecureStore>();
    keychain->setFault(SecureStoreOperation::get, {.hang = true});
    auto auth = WorkerAccountAuth::create(WorkerAuthConfiguration{"https://api.example.com"}, {},
                                          std::make_shared<testing::RecordingSigner>(), keychain,
                                          std::make_shared<FakeSignInServer>());
    // Nothing here calls initialize: creating the authenticator and listening to its states is
    // enough to start the restore.
    auto states = auth->authStateChanges();
    auto subscription =
        states.listen([](const AccountAuthState&) { ADD_FAILURE() << "the restore never finished"; });
    // Runs until the keyring read is actually stuck. Leaving the block earlier would test a
    // restore that had not begun to wait.
    loop.runUntil([&] { return keychain->hungCount() == 1; });
    weakAuth = auth;
    weakKeychain = keychain;
  }
  EXPECT_TRUE(weakAuth.expired());
  EXPECT_TRUE(weakKeychain.expired());
}

// Adds the email challenge flow to the same fixture. Tests ask for a challenge through request and
// read back the ids it sent, which show whether a repeated request counts as the same one.
class EmailSignInTest : public AuthenticatorTest {
 protected:
  // Builds an answer by the server's clock: expiry 600 s and resend 60 s after its own time. The
  // client has to carry these spans over to the local clock.
  static std::string challengeAnswer(const std::string& id) {
    const long long t = testing::kServerTime;
    return R"({"challengeId":")" + id + R"(","maskedEmail":"a***@example.com","serverTimeMs":)" + std::to_string(t) +
           R"(,"expiresAtMs":)" + std::to_string(t + 600000) + R"(,"resendAtMs":)" + std::to_string(t + 60000) + "}";
  }
  // As with renewals, one id per attempt in sending order.
  std::vector<std::string> emailRequestIds() const {
    std::vector<std::string> ids;
    for (const auto& request : server->requestsTo("/v1/auth/email/challenges")) {
      ids.push_back(FakeSignInServer::bodyField(request, "requestId").asString());
    }
    return ids;
  }
  Future<AccountEmailOtpChallenge> request(const std::string& email) {
    return auth->requestEmailOtp(email, std::nullopt, AccountAuthPurpose::signIn);
  }
};

TEST_F(EmailSignInTest, RequestIdIsReusedUntilADefiniteAnswerAndTheAddressIsNormalised) {
  loop.resultOf(auth->initialize());
  // Each once answers a single request. Two are needed because one call makes two attempts before
  // it fails.
  server->once(kEmailChallenges, FakeSignInServer::answer(503, ""));
  server->once(kEmailChallenges, FakeSignInServer::answer(503, ""));
  EXPECT_EQ(failureOf(request("  A@Example.COM ")).code(), Code::networkUnavailable);
  auto ids = emailRequestIds();
  ASSERT_EQ(ids.size(), 2u) << "one more attempt at once";
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(FakeSignInServer::bodyField(server->requests.back(), "email"), Value("a@example.com"));

  server->route(kEmailChallenges, FakeSignInServer::answer(200, challengeAnswer("c1")));
  // Typed differently from the first call, but equal after trimming and lowercasing, so it counts
  // as the same open request.
  const auto challenge = loop.resultOf(request("a@example.com"));
  EXPECT_EQ(emailRequestIds().back(), ids[0]) << "the retry by the user reuses the id";
  // The fake clock has not moved since the request, so the expected times can be computed from the
  // present: the server's spans added to local time, not the server's own timestamps.
  const UtcMillis now = loop.utcNowMicroseconds() / 1000;
  EXPECT_EQ(challenge, (AccountEmailOtpChallenge{"c1", "a***@example.com", now + 600000, now + 60000}));

  loop.resultOf(request("a@example.com"));
  const std::string afterSuccess = emailRequestIds().back();
  EXPECT_NE(afterSuccess, ids[0]) << "a definite answer ends the reuse";

  // Two failures leave an id open again. With both used up, the request for the other address
  // falls through to the standing route and succeeds.
  server->once(kEmailChallenges, FakeSignInServer::answer(503, ""));
  server->once(kEmailChallenges, FakeSignInServer::answer(503, ""));
  failureOf(request("a@example.com"));
  const std::string open = emailRequestIds().back();
  loop.resultOf(request("b@example.com"));
  EXPECT_NE(emailRequestIds().back(), open) << "another address";
  server->once(kEmailChallenges, FakeSignInServer::answer(503, ""));
  server->once(kEmailChallenges, FakeSignInServer::answer(503, ""));
  failureOf(request("a@example.com"));
  const std::string reopened = emailRequestIds().back();
  // An open id is kept for less than 300 s, after which the same address gets a new one.
  loop.advance(300s);
  loop.resultOf(request("a@example.com"));
  EXPECT_NE(emailRequestIds().back(), reopened) << "after 300 seconds";
}

TEST_F(EmailSignInTest, AddressesAndCodesAreChecked) {
  loop.resultOf(auth->initialize());
  // The first address is well formed, but 243 letters plus the 12 characters of the domain part
  // make 255, which is too long. The second has no dot in its domain and the third contains a
  // space.
  for (const std::string& email : {std::string(243, 'a') + "@example.com", std::string("a@example"),
                                  std::string("a b@example.com")}) {
    EXPECT_EQ(failureOf(request(email)).authMessage(), "The email address is invalid.") << email;
  }
  server->route(kEmailChallenges, FakeSignInServer::answer(200, challengeAnswer("c1")));
  loop.resultOf(request("a@example.com"));
  // The code must be exactly six digits: five are too few, and six characters with a letter are
  // refused as well. The last case has a valid code but a challenge that was not issued.
  EXPECT_EQ(failureOf(auth->verifyEmailOtp("c1", "12345")).authMessage(), "The email verification code is invalid.");
  EXPECT_EQ(failureOf(auth->verifyEmailOtp("c1", "12345a")).authMessage(), "The email verification code is invalid.");
  EXPECT_EQ(failureOf(auth->verifyEmailOtp("c2", "123456")).authMessage(), "The email challenge is missing or expired.");

  server->route("POST /v1/auth/email/challenges/c1/verify",
                FakeSignInServer::answer(200, testing::envelopeText(testing::sessionObject())));
  // Spaces are trimmed, and the code travels as text, so its leading zero is kept.
  const auto authentication = loop.resultOf(auth->verifyEmailOtp("c1", " 012345 "));
  EXPECT_EQ(authentication.user.uid, "user-1");
  EXPECT_EQ(FakeSignInServer::bodyField(server->requests.back(), "code"), Value("012345"));
  EXPECT_EQ(auth->currentState().user->uid, "user-1");
  EXPECT_EQ(storedSession()->accessToken, "access-1");
  // A successful verification uses up the challenge, and a repeat gets the same message as an
  // unknown one.
  EXPECT_EQ(failureOf(auth->verifyEmailOtp("c1", "012345")).authMessage(), "The email challenge is missing or expired.");
}

TEST_F(EmailSignInTest, OnlyTheEightNewestChallengesAreRemembered) {
  loop.resultOf(auth->initialize());
  // Each answer carries its own id, so the ninth challenge exceeds the limit of eight and pushes
  // out c1, the oldest.
  for (int i = 1; i <= 9; ++i) {
    server->once(kEmailChallenges, FakeSignInServer::answer(200, challengeAnswer("c" + std::to_string(i))));
    loop.resultOf(request("a@example.com"));
  }
  EXPECT_EQ(failureOf(auth->verifyEmailOtp("c1", "123456")).authMessage(), "The email challenge is missing or expired.");
}

TEST_F(EmailSignInTest, SignInFlowStartedWhileSignedInFailsAtVerification) {
  signIn();
  server->route(kEmailChallenges, FakeSignInServer::answer(200, challengeAnswer("c1")));
  // Asking for a code works while signed in. The conflict is reported at verification, before a
  // new session could replace the current one.
  loop.resultOf(request("a@example.com"));
  const auto error = failureOf(auth->verifyEmailOtp("c1", "123456"));
  EXPECT_EQ(error.code(), Code::interrupted);
  EXPECT_EQ(error.authMessage(), "The local session changed during account recovery.");
}

TEST_F(AuthenticatorTest, GoogleSignInExchangesTheIdTokenAndMapsClientErrors) {
  loop.resultOf(auth->initialize());
  // Gives the challenge 60 s by the server's clock, from 1000 to 61000.
  server->route("POST /v1/auth/provider/challenges",
                FakeSignInServer::answer(200, R"({"challengeId":"g1","serverTimeMs":1000,"nonce":"n","state":"s",)"
                                              R"("expiresAtMs":61000})"));
  server->route("POST /v1/auth/google/exchange",
                FakeSignInServer::answer(200, testing::envelopeText(testing::sessionObject())));
  google->scriptAuthenticationError(std::make_exception_ptr(
      platform::GoogleSignInException(platform::GoogleSignInErrorCode::canceled, "closed")));
  const auto cancelled =
      failureOf(auth->authenticateWithProvider(std::nullopt, AccountAuthMethod::google, AccountAuthPurpose::signIn));
  EXPECT_EQ(cancelled.code(), Code::cancelled);
  // The client's own code is kept beside the mapped one, which is why the two spellings differ.
  EXPECT_EQ(cancelled.sourceCode(), "canceled");

  google->scriptAuthentication({"id-token"});
  const auto authentication = loop.resultOf(
      auth->authenticateWithProvider(std::nullopt, AccountAuthMethod::google, AccountAuthPurpose::signIn));
  EXPECT_EQ(authentication.user.uid, "user-1");
  // Two flows have run by now, but the client is set up once and reused, even after a cancelled
  // attempt.
  EXPECT_EQ(google->initializeCalls().size(), 1u);
  const auto exchange = server->requestsTo("/v1/auth/google/exchange").at(0);
  EXPECT_EQ(FakeSignInServer::bodyField(exchange, "providerProof"), Value(ValueMap{{"idToken", "id-token"}}));

  // Email has its own pair of calls and gets a message that says so, whereas a method without a
  // registered provider is merely unavailable.
  EXPECT_EQ(failureOf(auth->authenticateWithProvider(std::nullopt, AccountAuthMethod::emailOtp,
                                                     AccountAuthPurpose::signIn))
                .authMessage(),
            "Email authentication uses its verification-code flow.");
  EXPECT_EQ(
      failureOf(auth->authenticateWithProvider(std::nullopt, AccountAuthMethod::apple, AccountAuthPurpose::signIn))
          .authMessage(),
      "This authentication method is not available.");
}

TEST_F(AuthenticatorTest, InteractiveFlowsExcludeEachOther) {
  loop.resultOf(auth->initialize());
  server->route("POST /v1/auth/provider/challenges",
                FakeSignInServer::answer(200, R"({"challengeId":"g1","serverTimeMs":1000,"nonce":"n","state":"s",)"
                                              R"("expiresAtMs":61000})"));
  // No result is scripted, so the flow stays open at the Google client until the test completes
  // it.
  auto google1 = auth->authenticateWithProvider(std::nullopt, AccountAuthMethod::google, AccountAuthPurpose::signIn);
  loop.runUntilIdle();
  const auto error =
      failureOf(auth->authenticateWithProvider(std::nullopt, AccountAuthMethod::google, AccountAuthPurpose::signIn));
  EXPECT_EQ(error.authMessage(), "Another interactive authentication flow is active.");
  // The refused second call must leave the first untouched: it still receives its result and
  // reports its own error.
  google->pendingAuthentication()->completeError(
      platform::GoogleSignInException(platform::GoogleSignInErrorCode::uiUnavailable, "no browser"));
  EXPECT_EQ(failureOf(google1).code(), Code::providerUiUnavailable);
}

TEST_F(AuthenticatorTest, EnrollmentSessionIsInstalledOnlyWhenSignedOutAndOfTheRightForm) {
  loop.resultOf(auth->initialize());
  // Makes a redeem callback whose session carries the given authentication time. An enrolled
  // session must have 0 here; the 5 used below is refused as an invalid credential.
  auto redeemed = [](UtcMillis authenticatedAt) {
    return [authenticatedAt] {
      return makeReadyFuture(WorkerAuthSession::fromJson(
          testing::sessionObject("enrolled", "a", "r", "user-1", testing::kServerTime, 900, authenticatedAt), false,
          false));
    };
  };
  // The address differs by its trailing slash alone, which is enough: the comparison is exact.
  EXPECT_EQ(failureOf(auth->installDeviceEnrollmentSession("https://api.example.com/", {}, {}, redeemed(0)))
                .authMessage(),
            "The enrollment server does not match this app.");
  EXPECT_EQ(failureOf(auth->installDeviceEnrollmentSession("https://api.example.com", {}, {}, redeemed(5))).code(),
            Code::invalidCredential);
  int installedCalls = 0;
  loop.resultOf(auth->installDeviceEnrollmentSession("https://api.example.com", [] { return true; },
                                                     [&installedCalls] { ++installedCalls; }, redeemed(0)));
  EXPECT_EQ(installedCalls, 1);
  EXPECT_EQ(auth->currentState().user->uid, "user-1");
  EXPECT_EQ(storedSession()->sessionId, "enrolled");
  // The installation above signed the user in, so the same call that would have worked before is
  // now refused.
  EXPECT_EQ(failureOf(auth->installDeviceEnrollmentSession("https://api.example.com", {}, {}, redeemed(0)))
                .authMessage(),
            "Sign out before enrolling this computer.");
}

TEST_F(AuthenticatorTest, ProvidersOfOneMethodTwiceAreRefused) {
  auto provider = std::make_shared<GoogleSignInAccountProvider>("a", "b", google);
  try {
    // The check runs inside create, which throws directly instead of returning a failed future, so
    // failureOf cannot be used here.
    WorkerAccountAuth::create(configuration, {provider, provider}, signer, keychain, server);
    FAIL();
  } catch (const AccountAuthException& error) {
    EXPECT_EQ(error.authMessage(), "The local identity-provider configuration is invalid.");
  }
}

}  // namespace
}  // namespace orvane::account
