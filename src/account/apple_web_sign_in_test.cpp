/*
 * Tests the authorization URL check, the provider and its attempts without an authenticator or a
 * server. A fake sheet records every opening and cancellation and leaves the answer to the test,
 * while the fake loop moves time by hand, so limits can be checked to the millisecond. Work
 * started on an attempt advances when the loop runs, so tests run it before looking at results.
 */
#include "account/apple_web_sign_in_provider.h"

#include <gtest/gtest.h>

#include "account/account_auth_exception.h"
#include "account/apple_web_authorization_url.h"
#include "core/async/fake/fake_loop.h"
#include "core/base64.h"
#include "platform/crypto.h"

namespace orvane::account {
namespace {

using namespace std::chrono_literals;
using Code = AccountAuthErrorCode;

const std::string kOrigin = "https://api.example.com";
const std::string kSignInChallengeId = "123e4567-e89b-42d3-a456-426614174000";
const std::string kSignInState(43, 'S');
const std::string kSignInReceipt(43, 'R');

// Takes the query and origin separately, so a case can spoil one part and keep the rest valid.
std::string authorizationUrl(const std::string& query, const std::string& origin = kOrigin) {
  return origin + "/v1/auth/apple/web/authorize?" + query;
}

// The host's sheet: each call is remembered and answered by the test.
struct FakeSheet {
  std::vector<std::string> operations;
  std::vector<std::string> cancelled;
  // Replaced at each opening, so only the newest sheet can be answered through it.
  std::optional<Completer<AppleWebAuthenticationResult>> pending;

  // The callbacks capture `this`, so the fake must stay in place for as long as the provider may
  // call them.
  std::shared_ptr<AppleWebSignInAccountProvider> provider() {
    return AppleWebSignInAccountProvider::create(
        [this](std::string, std::string, std::string, std::string operationId) {
          operations.push_back(operationId);
          pending = Completer<AppleWebAuthenticationResult>();
          return pending->future();
        },
        [this](std::string operationId) {
          cancelled.push_back(operationId);
          return makeReadyFuture();
        },
        kOrigin);
  }
};

// Server time is 1000, so the default expiry is 601000, giving the longest lifetime the provider
// accepts.
WorkerProviderChallenge challenge(long long lifetimeMs = 600000) {
  return WorkerProviderChallenge{kSignInChallengeId, 1000, "n", kSignInState, 1000 + lifetimeMs,
                                 authorizationUrl("challengeId=" + kSignInChallengeId + "&state=" + kSignInState)};
}

// Rethrows the error to read its code; an exception of another type becomes `unknown`. The pointer
// must not be null, as `std::rethrow_exception` requires.
Code codeOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AccountAuthException& e) {
    return e.code();
  } catch (...) {
    return Code::unknown;
  }
}

TEST(AppleWebAuthorizationUrlTest, OnlyTheServersOwnAuthorizePageForThisChallenge) {
  const std::string both = "challengeId=" + kSignInChallengeId + "&state=" + kSignInState;
  // The first two rows show that the order of the parameters is free. Each later row changes one
  // thing: an extra or repeated parameter, port, user information, fragment, scheme, path or
  // state.
  struct Case {
    std::string url;
    bool valid;
  } cases[] = {
      {authorizationUrl(both), true},
      {authorizationUrl("state=" + kSignInState + "&challengeId=" + kSignInChallengeId), true},
      {authorizationUrl(both + "&extra=1"), false},
      {authorizationUrl(both + "&state=" + kSignInState), false},
      {authorizationUrl(both, "https://api.example.com:8443"), false},
      {authorizationUrl(both, "https://user@api.example.com"), false},
      {authorizationUrl(both) + "#fragment", false},
      {authorizationUrl(both, "http://api.example.com"), false},
      {kOrigin + "/v1/auth/apple/web/other?" + both, false},
      {authorizationUrl("challengeId=" + kSignInChallengeId + "&state=" + std::string(43, 'X')), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validAppleWebAuthorizationUrl(c.url, kSignInChallengeId, kOrigin, kSignInState), c.valid) << c.url;
  }
  // The URL is valid in itself but is checked against an id that is neither a UUID nor the one it
  // carries.
  EXPECT_FALSE(validAppleWebAuthorizationUrl(authorizationUrl(both), "not-a-uuid", kOrigin, kSignInState));
}

TEST(AppleWebSignInProviderTest, OriginAndDirectAuthenticationAreRefused) {
  FakeLoop loop;
  for (const char* origin : {"http://api.example.com", "https://api.example.com/", "https://u@api.example.com"}) {
    // Empty callbacks will do, as the origin is refused before they are used.
    EXPECT_THROW(AppleWebSignInAccountProvider::create({}, {}, origin), AccountAuthException) << origin;
  }
  FakeSheet sheet;
  auto provider = sheet.provider();
  auto direct = provider->authenticate(challenge());
  loop.runUntilIdle();
  // The refusal sits in the returned future, so the call itself must not throw.
  EXPECT_EQ(codeOf(direct.error()), Code::operationNotAllowed);
}

TEST(AppleWebSignInProviderTest, AttemptHoldsAPkceVerifierAndIsTheOnlyOne) {
  FakeLoop loop;
  FakeSheet sheet;
  auto provider = sheet.provider();
  auto attempt = provider->beginAttempt();
  // The failed call must leave the first attempt current, since its verifier is read right after.
  EXPECT_THROW(provider->beginAttempt(), AccountAuthException);
  const std::string verifier = attempt->exchangeVerifier();
  const std::string codeChallenge = attempt->exchangeCodeChallenge();
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(codeChallenge.size(), 43u);
  EXPECT_NE(codeChallenge, verifier);
  // Recomputes the challenge from the verifier's text, as the receiver of the verifier would have
  // to.
  EXPECT_EQ(codeChallenge, base64UrlEncode(platform::sha256(platform::bytesOf(verifier))));
  attempt->finish();
  EXPECT_FALSE(attempt->isCurrent());
  // The verifier is erased on finishing, so it cannot be read even by a caller who kept the
  // attempt.
  EXPECT_THROW(attempt->exchangeVerifier(), AccountAuthException);
  // Finishing has freed the slot, so a new attempt may begin.
  EXPECT_NE(provider->beginAttempt(), nullptr);
}

// One attempt serves all four steps: a failed sheet neither finishes nor cancels it, so it stays
// current.
TEST(AppleWebSignInProviderTest, SheetIsBoundedByTheChallengeLifetimeAndItsAnswerChecked) {
  FakeLoop loop;
  FakeSheet sheet;
  auto provider = sheet.provider();
  auto attempt = provider->beginAttempt();

  // One millisecond over the limit is refused before the host is asked to open a sheet.
  auto tooLong = attempt->authenticate(challenge(600001));
  loop.runUntilIdle();
  EXPECT_EQ(codeOf(tooLong.error()), Code::challengeExpired);
  EXPECT_TRUE(sheet.operations.empty());

  auto expired = attempt->authenticate(challenge(600000));
  // Stops at 599999 ms with the sheet still open; the next millisecond reaches 600000 and ends it.
  loop.advance(600s - 1ms);
  EXPECT_FALSE(expired.isDone());
  loop.advance(1ms);
  EXPECT_EQ(codeOf(expired.error()), Code::challengeExpired);
  // Still a single opening, since the challenge with the excessive lifetime never reached the
  // host.
  EXPECT_EQ(sheet.operations, std::vector<std::string>{attempt->operationId()});

  auto wrongState = attempt->authenticate(challenge());
  loop.runUntilIdle();
  // The receipt is good and the state has the right length, so only the mismatch with the
  // challenge can cause the refusal.
  sheet.pending->complete({kSignInReceipt, std::string(43, 'Z')});
  loop.runUntilIdle();
  EXPECT_EQ(codeOf(wrongState.error()), Code::invalidCredential);

  auto answered = attempt->authenticate(challenge());
  loop.runUntilIdle();
  sheet.pending->complete({kSignInReceipt, kSignInState});
  EXPECT_EQ(loop.resultOf(answered).receipt, kSignInReceipt);
}

TEST(AppleWebSignInProviderTest, CancellationEndsWaitsAndCancelsBothSidesOnce) {
  FakeLoop loop;
  FakeSheet sheet;
  auto provider = sheet.provider();
  auto attempt = provider->beginAttempt();
  int serverCancellations = 0;
  Completer<void> serverNeverAnswers;  // bounded at 12 s
  // The server's future is never completed, so only the time limit can end this half of the
  // cancellation.
  attempt->attachServerCancellation([&serverCancellations, serverNeverAnswers] {
    ++serverCancellations;
    return serverNeverAnswers.future();
  });
  auto open = attempt->authenticate(challenge());
  loop.runUntilIdle();

  auto cancellation = provider->signOut();
  loop.runUntilIdle();
  // The open sheet fails at once, although the cancellation itself is still waiting for the
  // server.
  EXPECT_EQ(codeOf(open.error()), Code::interrupted);
  EXPECT_EQ(sheet.cancelled, std::vector<std::string>{attempt->operationId()});
  EXPECT_EQ(serverCancellations, 1);
  EXPECT_EQ(provider->currentAttempt(), nullptr);
  // The fake sheet has already confirmed, so only the server's half is holding this up.
  EXPECT_FALSE(cancellation.isDone());
  loop.advance(12s);
  EXPECT_TRUE(cancellation.isDone());
  // Running into the limit counts as done; the timeout is swallowed and not reported.
  EXPECT_FALSE(cancellation.hasError());
  EXPECT_EQ(attempt->cancel().state(), cancellation.state()) << "later calls return the same operation";

  int late = 0;
  attempt->attachServerCancellation([&late] {
    ++late;
    return makeReadyFuture();
  });
  loop.runUntilIdle();
  // The cancellation is long over, yet an action attached now still runs, and only once.
  EXPECT_EQ(late, 1) << "attached after cancellation: runs at once";
}

}  // namespace
}  // namespace orvane::account
