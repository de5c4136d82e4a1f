// The selector's Apple and Google buttons, over the real authenticator with a
// scripted Google client and a scripted Apple web sheet.
#include "account/apple_web_sign_in_provider.h"
#include "account/google_sign_in_provider.h"
#include "account_ui/screens/account_authentication_selector.h"
#include "account_ui/testing/gate_fixture.h"
#include "platform/account_support/fake/fake_google_sign_in_client.h"

namespace orvane::account_ui {
namespace {

using account::AccountAuthMethod;
using account::AccountAuthPurpose;
using platform::GoogleSignInErrorCode;
using platform::GoogleSignInException;
using testing::GateFixture;
using ui::testing::byKey;
using ui::testing::byText;
using FakeSignInServer = account::testing::FakeSignInServer;

// Shared by the fields and the URL of the Apple answer below, so the two always agree.
const std::string kAppleChallengeId = "123e4567-e89b-42d3-a456-426614174000";
const std::string kAppleState(43, 'S');

// Google and Apple ask for their challenge on the same route; the answer
// depends on the method named in the body.
Future<account::WorkerAuthHttpResponse> providerChallenge(const account::WorkerAuthHttpRequest& request) {
  // The quotes are part of the search, so only the whole JSON string "apple" matches. Every other
  // body gets the Google answer.
  if (request.body.find("\"apple\"") != std::string::npos) {
    // answer() makes a handler, which is called at once with this request. The challenge lasts
    // 301000 - 1000 = 300000 ms, five minutes; the Google one below lasts 61000 - 1000 = 60000 ms,
    // one minute.
    return FakeSignInServer::answer(
        201, R"({"challengeId":")" + kAppleChallengeId + R"(","serverTimeMs":1000,"nonce":"n","state":")" +
                 kAppleState +
                 R"(","expiresAtMs":301000,"flow":"web","authorizationUrl":"https://api.example.com/v1/auth/apple/)"
                 R"(web/authorize?challengeId=)" + kAppleChallengeId + "&state=" + kAppleState + R"("})")(request);
  }
  return FakeSignInServer::answer(
      200, R"({"challengeId":"g1","serverTimeMs":1000,"nonce":"n","state":"s","expiresAtMs":61000})")(request);
}

// Runs the selector over an authenticator that has both providers unless a test chooses others.
// Tests change the outcome through the Google client's script, the appleSheet and onAuthenticated
// functions and the server's routes, then read what the owner received and how the busy state
// changed.
class ProviderSignInTest : public GateFixture {
 public:
  // The members below are initialised before this body runs, so the Google client already exists
  // when the providers are made.
  ProviderSignInTest() {
    useProviders(true, true);
    server->route("POST /v1/auth/provider/challenges", providerChallenge);
    answerExchanges("user-1");
  }

  // Builds a new authenticator over the same signer, keychain and server. It has to be followed by
  // initialising or signing in and by mounting a new selector, since a mounted one still holds the
  // old authenticator.
  void useProviders(bool withGoogle, bool withApple) {
    std::vector<std::shared_ptr<account::AccountIdentityProvider>> providers;
    if (withGoogle) providers.push_back(std::make_shared<account::GoogleSignInAccountProvider>("cid", "sid", google));
    if (withApple) {
      // appleSheet is looked up when the sheet opens, not when the provider is made, so a test can
      // replace it afterwards. The sheet is counted before it answers, so failed attempts count
      // too.
      providers.push_back(account::AppleWebSignInAccountProvider::create(
          [this](std::string, std::string, std::string state, std::string) {
            ++sheetsShown;
            return appleSheet(std::move(state));
          },
          [](std::string) { return makeReadyFuture(); }, testing::kOrigin));
    }
    auth = account::WorkerAccountAuth::create(configuration, std::move(providers), signer, authKeychain, server);
  }
  // Both exchanges answer with the same session, so uid alone decides whose identity either
  // provider proves.
  void answerExchanges(const std::string& uid) {
    const std::string session =
        account::testing::envelopeText(account::testing::sessionObject("session-2", "access-9", "refresh-9", uid));
    server->route("POST /v1/auth/google/exchange", FakeSignInServer::answer(200, session));
    server->route("POST /v1/auth/apple/exchange", FakeSignInServer::answer(200, session));
  }

  void showSelector(AccountAuthPurpose purpose = AccountAuthPurpose::signIn,
                    std::optional<std::string> expectedSubject = std::nullopt) {
    tester.pumpWidget(ui::make<AccountAuthenticationSelector>(AccountAuthenticationSelectorProps{
        .auth = auth,
        .purpose = purpose,
        .expectedSubject = std::move(expectedSubject),
        .onAuthenticated =
            [this](account::AccountAuthentication result) {
              // Recorded before the owner's own function runs, so an owner that fails still counts
              // as called.
              authenticated.push_back(result.user.uid);
              return onAuthenticated();
            },
        .onBusyChanged = [this](bool busy) { busyChanges.push_back(busy); }}));
  }
  // None means that no error is on the screen, which the tests keep apart from any text.
  std::optional<std::string> shownError() {
    if (!tester.exists(byKey("account-auth-error"))) return std::nullopt;
    return tester.textOf(byKey("account-auth-error"));
  }

  std::shared_ptr<platform::FakeGoogleSignInClient> google = std::make_shared<platform::FakeGoogleSignInClient>();
  // The Apple web sheet's answer for the challenge's state.
  std::function<Future<account::AppleWebAuthenticationResult>(std::string)> appleSheet = [](std::string state) {
    return makeReadyFuture(account::AppleWebAuthenticationResult{std::string(43, 'R'), std::move(state)});
  };
  // By default the owner is done at once. Tests replace it to delay or to fail.
  std::function<Future<void>()> onAuthenticated = [] { return makeReadyFuture(); };
  int sheetsShown = 0;
  std::vector<std::string> authenticated;
  std::vector<bool> busyChanges;
};

TEST_F(ProviderSignInTest, ButtonsFollowTheAvailableMethods) {
  struct Case {
    bool google;
    bool apple;
  };
  // All four combinations, the e-mail field being expected in each. The trace shows a case as two
  // digits, Google first: "10" is Google alone.
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.google) + std::to_string(c.apple));
    // The new authenticator comes before initializeSignedOut, so it is this one that gets
    // initialised.
    useProviders(c.google, c.apple);
    initializeSignedOut();
    showSelector();
    EXPECT_EQ(tester.exists(byText("Sign in with Google")), c.google);
    EXPECT_EQ(tester.exists(byText("Sign in with Apple")), c.apple);
    EXPECT_EQ(tester.exists(byText("or")), c.google || c.apple) << "the divider only between e-mail and a provider";
    EXPECT_TRUE(tester.exists(byKey("account-email-field")));
    tester.pumpWidget(ui::text("reset"));
  }
}

TEST_F(ProviderSignInTest, StaysBusyUntilTheOwnerHasTakenTheResult) {
  initializeSignedOut();
  // Stays empty until the selector calls the owner, so its having a value later proves the call.
  std::optional<Completer<void>> owner;
  onAuthenticated = [&owner] {
    owner.emplace();
    return owner->future();
  };
  showSelector();
  tester.tap(byText("Sign in with Google"));
  tester.pump();
  // Nothing was scripted for the Google client, so its authentication waits here and the busy
  // selector can be examined.
  ASSERT_TRUE(google->pendingAuthentication());
  EXPECT_EQ(busyChanges, std::vector<bool>{true});
  EXPECT_FALSE(tester.isEnabled(byText("Sign in with Apple")));
  EXPECT_FALSE(tester.isEnabled(byText("Sign in with Google")));
  EXPECT_FALSE(tester.isEnabled(byText("Continue with email")));
  // Counts the calls while all the buttons are disabled: the one tap has started one
  // authentication.
  EXPECT_EQ(google->authenticateCalls(), 1u);

  // Finishes Google's part, after which one pump carries the exchange through to the owner.
  google->pendingAuthentication()->complete(platform::GoogleSignInAccount{"id-token"});
  tester.pump();
  ASSERT_EQ(authenticated, std::vector<std::string>{"user-1"});
  ASSERT_TRUE(owner);
  EXPECT_EQ(busyChanges, std::vector<bool>{true}) << "still busy while the owner works";
  // The owner's future is the last thing the selector waits for; only its completion brings the
  // second change, back to idle.
  owner->complete();
  tester.pump();
  EXPECT_EQ(busyChanges, (std::vector<bool>{true, false}));
  EXPECT_TRUE(tester.isEnabled(byText("Sign in with Apple")));
  EXPECT_EQ(shownError(), std::nullopt);
}

TEST_F(ProviderSignInTest, AppleSignsInThroughTheWebSheet) {
  initializeSignedOut();
  showSelector();
  tester.tap(byText("Sign in with Apple"));
  tester.pump();
  // One sheet and one exchange, so a single tap makes a single attempt.
  EXPECT_EQ(sheetsShown, 1);
  EXPECT_EQ(authenticated, std::vector<std::string>{"user-1"});
  EXPECT_EQ(server->requestsTo("/v1/auth/apple/exchange").size(), 1u);
  EXPECT_EQ(busyChanges, (std::vector<bool>{true, false}));
}

// Each failure leaves the selector idle with the owner never called; a
// dismissal shows no text.
TEST_F(ProviderSignInTest, FailuresShowTheirTextsAndDismissalsNone) {
  // arrange changes the fixture just before the selector is shown, and an absent text means that
  // no error may appear.
  struct Case {
    std::string name;
    std::string button;
    std::function<void(ProviderSignInTest&)> arrange;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"google dismissed", "Sign in with Google",
       [](ProviderSignInTest& t) {
         t.google->scriptAuthenticationError(
             std::make_exception_ptr(GoogleSignInException(GoogleSignInErrorCode::canceled, "closed")));
       },
       std::nullopt},
      {"google without a browser", "Sign in with Google",
       [](ProviderSignInTest& t) {
         t.google->scriptAuthenticationError(
             std::make_exception_ptr(GoogleSignInException(GoogleSignInErrorCode::uiUnavailable, "no browser")));
       },
       "This sign-in method is not available right now. Try another method."},
      {"apple sheet interrupted", "Sign in with Apple",
       [](ProviderSignInTest& t) {
         // An interrupted attempt is treated like a dismissal: the selector becomes idle again
         // without a text.
         t.appleSheet = [](std::string) {
           Completer<account::AppleWebAuthenticationResult> failed;
           failed.completeError(account::attemptInterrupted());
           return failed.future();
         };
       },
       std::nullopt},
      {"apple account disabled", "Sign in with Apple",
       [](ProviderSignInTest& t) {
         // The sheet still succeeds here; it is the exchange that the server refuses.
         t.server->route("POST /v1/auth/apple/exchange",
                         FakeSignInServer::answer(403, R"({"error":"disabled","code":"user_disabled"})"));
       },
       "This account is disabled. Contact support for help."},
      {"owner refuses with an account error", "Sign in with Google",
       [](ProviderSignInTest& t) {
         // Google and the exchange both succeed, so the error can only come from the owner. An
         // account error keeps its own text, here the one for a lost connection.
         t.google->scriptAuthentication({"id-token"});
         t.onAuthenticated = [] {
           Completer<void> failed;
           failed.completeError(
               account::AccountAuthException(account::AccountAuthErrorCode::networkUnavailable,
                                             account::AccountAuthOperation::authenticateWithProvider));
           return failed.future();
         };
       },
       "Check your connection and try again."},
      {"owner fails otherwise", "Sign in with Google",
       [](ProviderSignInTest& t) {
         t.google->scriptAuthentication({"id-token"});
         t.onAuthenticated = [] {
           Completer<void> failed;
           // Not an account error, so the general text appears and "disk full" stays off the
           // screen.
           failed.completeError(StateError("disk full"));
           return failed.future();
         };
       },
       "We could not confirm your identity. Try again."},
  };
  initializeSignedOut();
  // Kept because one case replaces the sheet, and the following Apple case needs a working one.
  const auto defaultSheet = appleSheet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list grows over all cases, so each compares with the count at its start.
    const std::size_t ownerCallsBefore = authenticated.size();
    c.arrange(*this);
    // Cleared before the selector is mounted, so the check below sees just this case's change to
    // busy and back.
    busyChanges.clear();
    showSelector();
    tester.tap(byText(c.button));
    tester.pump();
    EXPECT_EQ(shownError(), c.text);
    EXPECT_EQ(busyChanges, (std::vector<bool>{true, false}));
    EXPECT_TRUE(tester.isEnabled(byText(c.button)));
    // The case's name decides the expected count: a name that starts with "owner" expects one call
    // and any other none. A new case has to be named accordingly.
    EXPECT_EQ(authenticated.size() - ownerCallsBefore, c.name.starts_with("owner") ? 1u : 0u);
    // When the owner fails, the authenticator has already signed the user in. Signing out lets the
    // next case start signed out like the first.
    if (auth->currentState().user) loop.resultOf(auth->signOut());
    // Puts back everything a case may have replaced, so that no failure carries over into the next
    // one.
    onAuthenticated = [] { return makeReadyFuture(); };
    appleSheet = defaultSheet;
    server->route("POST /v1/auth/provider/challenges", providerChallenge);
    answerExchanges("user-1");
    tester.pumpWidget(ui::text("reset"));
  }
}

TEST_F(ProviderSignInTest, AProofForAnotherAccountNeverReachesTheOwner) {
  signIn("user-1");
  // Has to follow signIn: from here on the exchanges prove user-2, while the signed-in and
  // expected account is user-1.
  answerExchanges("user-2");
  google->scriptAuthentication({"id-token"});
  showSelector(AccountAuthPurpose::sensitiveAction, "user-1");
  tester.tap(byText("Sign in with Google"));
  tester.pump();
  // Google and the server both accept the attempt, so what keeps the owner from being called is
  // the mismatch of accounts.
  EXPECT_TRUE(authenticated.empty());
  EXPECT_EQ(shownError(), "The signed-in account changed. Continue with the original account.");
  // The refused proof must not replace the session either: the original account is still signed
  // in.
  EXPECT_EQ(auth->currentState().user->uid, "user-1");
}

}  // namespace
}  // namespace orvane::account_ui
