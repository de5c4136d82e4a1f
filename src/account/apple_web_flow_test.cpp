// Sign in with Apple through the web flow, on the fake loop.
#include <gtest/gtest.h>

#include "account/testing/fake_sign_in_server.h"
#include "account/testing/session_testing.h"
#include "account/worker_account_auth.h"
#include "account/testing/worker_auth_testing.h"
#include "core/async/fake/fake_loop.h"
#include "platform/account_support/fake/fake_secure_store.h"

namespace orvane::account {
namespace {

using namespace std::chrono_literals;
using Code = AccountAuthErrorCode;
using testing::FakeSignInServer;

// This id appears in the challenge answer, in the authorization URL and in the cancel route; the
// first two must agree or the provider's URL check refuses the sheet.
const std::string kChallengeId = "123e4567-e89b-42d3-a456-426614174000";
// Has the length of 32 bytes in unpadded base64url: 256 bits / 6 bits per character, rounded up,
// is 43.
const std::string kState(43, 'S');
const std::string kReceipt(43, 'R');
constexpr const char* kExchange = "POST /v1/auth/apple/exchange";
const std::string kCancel = "POST /v1/auth/provider/challenges/" + kChallengeId + "/cancel";

// Runs the real authenticator and provider against a fake server, key store and loop. The routes
// set up here make a plain sign-in succeed, so each test changes only the step it is about.
class AppleWebFlowTest : public ::testing::Test {
 protected:
  AppleWebFlowTest() {
    provider = AppleWebSignInAccountProvider::create(
        [this](std::string, std::string, std::string state, std::string operationId) {
          // Recorded before the answer is chosen, so a sheet left open is counted too.
          sheets.push_back(operationId);
          // Echoes the state it was given, which the provider compares with the challenge's state
          // before accepting the receipt.
          if (answerSheet) return makeReadyFuture(AppleWebAuthenticationResult{kReceipt, state});
          pendingSheet = Completer<AppleWebAuthenticationResult>();
          return pendingSheet->future();
        },
        [this](std::string operationId) {
          cancelledSheets.push_back(operationId);
          return makeReadyFuture();
        },
        "https://api.example.com");
    auth = WorkerAccountAuth::create(configuration, {provider}, std::make_shared<testing::RecordingSigner>(), keychain,
                                     server);
    // The lifetime is 301000 - 1000 = 300000 ms, inside the 600000 ms the provider accepts. The
    // URL must carry exactly this challenge id and state on the configured origin, or the flow
    // ends before the sheet opens.
    const std::string challenge =
        R"({"challengeId":")" + kChallengeId + R"(","serverTimeMs":1000,"nonce":"n","state":")" + kState +
        R"(","expiresAtMs":301000,"flow":"web","authorizationUrl":"https://api.example.com/v1/auth/apple/web/)"
        R"(authorize?challengeId=)" + kChallengeId + "&state=" + kState + R"("})";
    server->route("POST /v1/auth/provider/challenges", FakeSignInServer::answer(201, challenge));
    server->route(kCancel, FakeSignInServer::answer(200, R"({"cancelled":true})"));
    server->route(kExchange, FakeSignInServer::answer(200, testing::envelopeText(testing::sessionObject("web"))));
  }
  // Lets queued work finish while the members that the sheet callbacks reach through `this` still
  // exist.
  ~AppleWebFlowTest() override {
    server->hung.clear();
    loop.runUntilIdle();
  }

  Future<AccountAuthentication> signInWithApple(AccountAuthPurpose purpose = AccountAuthPurpose::signIn) {
    return auth->authenticateWithProvider(std::nullopt, AccountAuthMethod::apple, purpose);
  }
  // Drains the loop, then returns the account exception held by the future. An unexpected success
  // is recorded as a test failure and yields `unknown`, so the caller's comparisons still run; an
  // exception of another type passes through to the test.
  AccountAuthException failureOf(const Future<AccountAuthentication>& future) {
    loop.runUntilIdle();
    try {
      future.get();
    } catch (const AccountAuthException& error) {
      return error;
    }
    ADD_FAILURE() << "expected an AccountAuthException";
    return AccountAuthException(Code::unknown, AccountAuthOperation::initialize);
  }
  // The temporary store serves only to derive the key for this configuration. A missing entry
  // reads as empty text.
  std::string storedText() const {
    return keychain->peek(SecureWorkerAuthSessionStore::kService,
                          SecureWorkerAuthSessionStore(configuration, keychain).key())
        .value_or("");
  }

  // Declared first, so it is built before the objects that use it and destroyed after them.
  FakeLoop loop;
  WorkerAuthConfiguration configuration{"https://api.example.com"};
  std::shared_ptr<platform::FakeSecureStore> keychain = std::make_shared<platform::FakeSecureStore>();
  std::shared_ptr<FakeSignInServer> server = std::make_shared<FakeSignInServer>();
  std::shared_ptr<AppleWebSignInAccountProvider> provider;
  std::shared_ptr<WorkerAccountAuth> auth;
  // Read each time a sheet opens, so a test may clear it after the fixture is built.
  bool answerSheet = true;
  std::vector<std::string> sheets;
  std::vector<std::string> cancelledSheets;
  // Empty until a sheet opens with `answerSheet` false; run the loop before dereferencing it.
  std::optional<Completer<AppleWebAuthenticationResult>> pendingSheet;
};

TEST_F(AppleWebFlowTest, ExchangesTheReceiptWithTheVerifierAndInstallsTheSession) {
  const auto authentication = loop.resultOf(signInWithApple());
  EXPECT_EQ(authentication.user.uid, "user-1");
  EXPECT_EQ(auth->currentState().user->uid, "user-1");
  const auto challengeRequest = server->requestsTo("/v1/auth/provider/challenges").at(0);
  const std::string codeChallenge =
      FakeSignInServer::bodyField(challengeRequest, "exchangeCodeChallenge").asString();
  EXPECT_EQ(codeChallenge.size(), 43u);
  const Value proof = FakeSignInServer::bodyField(server->requestsTo("/v1/auth/apple/exchange").at(0), "providerProof");
  EXPECT_EQ(proof.asMap().get("receipt"), Value(kReceipt));
  EXPECT_NE(proof.asMap().get("exchangeVerifier"), Value(codeChallenge));
  // Searches the whole challenge request, not just one field, so the verifier may not appear
  // anywhere in it.
  EXPECT_EQ(challengeRequest.body.find(proof.asMap().get("exchangeVerifier").asString()), std::string::npos)
      << "the verifier travels only in the exchange";
  // A successful flow must release the provider's single slot, or the next attempt would be
  // refused as interrupted.
  EXPECT_EQ(provider->currentAttempt(), nullptr);
  EXPECT_TRUE(cancelledSheets.empty());
  EXPECT_TRUE(server->requestsTo("/cancel").empty());
}

TEST_F(AppleWebFlowTest, ExchangeInProgressIsRetriedTwiceAfterAQuarterSecond) {
  const auto inProgress = FakeSignInServer::answer(409, R"({"error":"busy","code":"auth_exchange_in_progress"})");
  // The queued answers are used up before the standing route, so the third exchange gets the
  // successful one.
  server->once(kExchange, inProgress);
  server->once(kExchange, inProgress);
  auto flow = signInWithApple();
  loop.runUntilIdle();
  EXPECT_EQ(server->requestsTo("/v1/auth/apple/exchange").size(), 1u);
  // The first request goes out at 0 ms, the second at 250 ms and the third at 500 ms.
  loop.advance(250ms);
  EXPECT_EQ(server->requestsTo("/v1/auth/apple/exchange").size(), 2u);
  loop.advance(250ms);
  EXPECT_EQ(loop.resultOf(flow).user.uid, "user-1");

  loop.resultOf(auth->signOut());
  // Three refusals use up the first try and both retries, so the standing success is not reached.
  for (int i = 0; i < 3; ++i) server->once(kExchange, inProgress);
  auto failing = signInWithApple();
  // One step of 500 ms covers both waits of 250 ms.
  loop.advance(500ms);
  const auto error = failureOf(failing);
  EXPECT_EQ(error.sourceCode(), "auth_exchange_in_progress");
  // Requests accumulate over the whole test: three from the first flow and three from this one.
  EXPECT_EQ(server->requestsTo("/v1/auth/apple/exchange").size(), 3u + 3u);
  EXPECT_EQ(server->requestsTo("/cancel").size(), 1u) << "the failed attempt cancels its challenge";
}

TEST_F(AppleWebFlowTest, SigningOutWhileTheSheetIsOpenInterruptsAndCancelsBothSides) {
  answerSheet = false;
  auto flow = signInWithApple();
  loop.runUntilIdle();
  // Proves the sheet is really open; otherwise the sign-out would interrupt an earlier step.
  ASSERT_EQ(sheets.size(), 1u);
  loop.resultOf(auth->signOut());
  const auto error = failureOf(flow);
  EXPECT_EQ(error.code(), Code::interrupted);
  // Comparing the two lists shows that the sheet is cancelled once and under the same operation id
  // it was opened with.
  EXPECT_EQ(cancelledSheets, sheets);
  EXPECT_EQ(server->requestsTo("/cancel").size(), 1u);
  EXPECT_EQ(provider->currentAttempt(), nullptr);
}

TEST_F(AppleWebFlowTest, AReauthenticationWhoseExchangeFailsEndsTheLocalSession) {
  server->answerRefreshes();
  keychain->seed(SecureWorkerAuthSessionStore::kService, SecureWorkerAuthSessionStore(configuration, keychain).key(),
                 testing::sessionRecord().encode(configuration));
  loop.resultOf(auth->initialize());
  // Without a restored session, the later check that no user remains would prove nothing.
  ASSERT_TRUE(auth->currentState().user);
  // Replaces the standing answer, so the retries fail as well.
  server->route(kExchange, FakeSignInServer::answer(503, ""));
  auto flow = signInWithApple(AccountAuthPurpose::sensitiveAction);
  // Long enough for the waits between the three exchanges counted below.
  loop.advance(1s);
  EXPECT_EQ(failureOf(flow).code(), Code::networkUnavailable);
  EXPECT_EQ(server->requestsTo("/v1/auth/apple/exchange").size(), 3u);
  EXPECT_FALSE(auth->currentState().user);
  // The user is gone, yet the state reports no termination error; the failure reaches the caller
  // only through the flow's own future.
  EXPECT_FALSE(auth->currentState().terminationError);
  // The stored record is replaced by a tombstone, not left in place for a later start to restore.
  EXPECT_EQ(storedText(), SecureWorkerAuthSessionStore::kTombstone);
}

TEST_F(AppleWebFlowTest, AFailureBeforeAnyExchangeLeavesTheSessionAlone) {
  server->answerRefreshes();
  keychain->seed(SecureWorkerAuthSessionStore::kService, SecureWorkerAuthSessionStore(configuration, keychain).key(),
                 testing::sessionRecord().encode(configuration));
  loop.resultOf(auth->initialize());
  answerSheet = false;
  auto flow = signInWithApple(AccountAuthPurpose::sensitiveAction);
  loop.runUntilIdle();
  // The provider translates only its own timeout, so this `cancelled` error reaches the caller
  // unchanged.
  pendingSheet->completeError(
      AccountAuthException(Code::cancelled, AccountAuthOperation::authenticateWithProvider));
  EXPECT_EQ(failureOf(flow).code(), Code::cancelled);
  EXPECT_TRUE(auth->currentState().user);
  // This is what separates the case from the previous test: no exchange was sent, so the user
  // stays signed in.
  EXPECT_TRUE(server->requestsTo("/v1/auth/apple/exchange").empty());
}

}  // namespace
}  // namespace orvane::account
