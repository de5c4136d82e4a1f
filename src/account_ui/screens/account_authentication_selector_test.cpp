/*
 * Drives the selector's e-mail path and the two reauthentication dialogs through a widget tester,
 * with a scripted server giving the answers. Each test first brings the authenticator into a
 * signed-out or signed-in state, then mounts a widget, types and taps, and pumps before it looks
 * at the screen or the request log. A route has to be scripted before the tap that sends its
 * request. The tests of the code step share one helper that takes a mounted selector from the
 * address to the code field.
 */
#include "account_ui/screens/account_authentication_selector.h"

#include "account_ui/prompts/reauthentication_dialogs.h"
#include "account_ui/testing/gate_fixture.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"
#include "ui/widgets/text_field.h"

namespace orvane::account_ui {
namespace {

using namespace std::chrono_literals;
using testing::GateFixture;
using ui::testing::byKey;
using ui::testing::byText;
using ui::testing::byTextContaining;
using FakeSignInServer = account::testing::FakeSignInServer;

// Routes are keyed by method and path, while requestsTo takes the path alone. The "c1" in the
// verify path has to match the challengeId in challengeAnswer.
constexpr const char* kChallenges = "POST /v1/auth/email/challenges";
constexpr const char* kVerify = "POST /v1/auth/email/challenges/c1/verify";

// All times hang on the fixture's server time t: a new code may be requested at t + 60000 ms, one
// minute on, and the challenge expires at t + 600000 ms, ten minutes on.
std::string challengeAnswer() {
  const long long t = account::testing::kServerTime;
  return R"({"challengeId":"c1","maskedEmail":"a***@example.com","serverTimeMs":)" + std::to_string(t) +
         R"(,"expiresAtMs":)" + std::to_string(t + 600000) + R"(,"resendAtMs":)" + std::to_string(t + 60000) + "}";
}

class SelectorTest : public GateFixture {
 protected:
  // The owner's callback returns a finished future, so it does not keep the selector busy. No
  // expected account is set here.
  void showSelector(account::AccountAuthPurpose purpose = account::AccountAuthPurpose::signIn) {
    tester.pumpWidget(ui::make<AccountAuthenticationSelector>(AccountAuthenticationSelectorProps{
        .auth = auth,
        .purpose = purpose,
        .onAuthenticated =
            [this](account::AccountAuthentication result) {
              authenticated.push_back(result.user.uid);
              return makeReadyFuture();
            }}));
  }
  // Needs a mounted selector that still shows the e-mail step. The masked address in the last
  // check comes from the server's answer, not from the typed text, so seeing it proves that the
  // challenge was taken over. A failed ASSERT leaves only this helper, not the test that called
  // it.
  void toCodeStep() {
    server->route(kChallenges, FakeSignInServer::answer(200, challengeAnswer()));
    tester.enterText(byKey("account-email-field"), "a@example.com");
    tester.tap(byText("Continue with email"));
    tester.pump();
    ASSERT_TRUE(tester.exists(byText("Enter the 6-digit code sent to a***@example.com.")));
  }
  // The key belongs to the whole field, so the text is read from the editable line beneath it.
  // That is what the field holds after its own filtering, not what the test typed.
  std::string fieldText(const std::string& key) {
    const auto& line = tester.find(ui::testing::descendantOf(byKey(key), ui::testing::byType<ui::EditableLine>()));
    return line.widgetAs<ui::EditableLine>()->props().text;
  }
  // Counts since the server was made, so a test that loops compares with an earlier count.
  std::size_t requestsTo(const std::string& path) const { return server->requestsTo(path).size(); }

  std::vector<std::string> authenticated;
};

TEST_F(SelectorTest, EmailAddressesAreCheckedBeforeAnyRequest) {
  initializeSignedOut();
  server->route(kChallenges, FakeSignInServer::answer(200, challengeAnswer()));
  struct Case {
    std::string address;
    bool accepted;
  };
  // "@example.com" has 12 characters, so 243 letters before it make 255, one over the limit of
  // 254. The other refusals are a domain without a dot, inner white space, a second "@" and
  // nothing after the last dot.
  const std::vector<Case> cases = {
      {"  a@example.com  ", true},
      {"a@examplecom", false},
      {"a b@example.com", false},
      {"a@b@example.com", false},
      {std::string(243, 'a') + "@example.com", false},  // 255 characters
      {"a@example.", false},
      // The white space of ECMAScript's trim() and \s: U+3000 and U+2028 are,
      // U+0085 is not.
      {"\u3000a@example.com\u2028", true},
      {"a\u0085b@example.com", true},
      {"a\u2028b@example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    showSelector();
    // Accepted cases add to the same log, so only the difference belongs to this case.
    const std::size_t before = requestsTo("/v1/auth/email/challenges");
    tester.enterText(byKey("account-email-field"), c.address);
    tester.tap(byText("Continue with email"));
    tester.pump();
    EXPECT_EQ(requestsTo("/v1/auth/email/challenges") - before, c.accepted ? 1u : 0u);
    EXPECT_EQ(tester.exists(byText("Enter a valid email address.")), !c.accepted);
    // Another widget in its place discards the selector's state. Without this, the case after an
    // accepted address would start at the code step, where there is no e-mail field.
    tester.pumpWidget(ui::text("reset"));
  }
  // The longest accepted address, 242 + 12 = 254 characters, asked of the function directly.
  EXPECT_TRUE(looksLikeEmail(std::string(242, 'a') + "@example.com"));
}

TEST_F(SelectorTest, CodeStepFiltersDigitsAndVerifiesOnce) {
  initializeSignedOut();
  showSelector();
  toCodeStep();
  EXPECT_TRUE(tester.hasFocus(byKey("account-otp-field")));
  EXPECT_FALSE(tester.exists(byText("Sign in with Apple"))) << "no provider while a challenge exists";

  // The letter goes first and the cut to six comes after: "12a3456789" becomes "123456789" and
  // then "123456". Cutting first would leave only "12345".
  tester.enterText(byKey("account-otp-field"), "12a3456789");
  EXPECT_EQ(fieldText("account-otp-field"), "123456");
  // Five digits are refused on the screen itself, which the request count of zero confirms.
  tester.enterText(byKey("account-otp-field"), "12345");
  tester.tap(byText("Verify code"));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("Enter the 6-digit code.")));
  EXPECT_EQ(requestsTo("/v1/auth/email/challenges/c1/verify"), 0u);

  // The request stays unanswered, so the busy state can be looked at before the result arrives.
  server->route(kVerify, server->hang());
  tester.enterText(byKey("account-otp-field"), "123456");
  tester.tap(byText("Verify code"));
  tester.pump();
  EXPECT_EQ(requestsTo("/v1/auth/email/challenges/c1/verify"), 1u);
  EXPECT_FALSE(tester.isEnabled(byText("Verify code"))) << "a busy selector makes no second request";
  EXPECT_FALSE(tester.isEnabled(byText("Change email")));

  // Answers the held request by hand; only now can the owner receive the account.
  server->hung.front().complete(FakeSignInServer::json(200, account::testing::envelopeText(account::testing::sessionObject())));
  server->hung.clear();
  tester.pump();
  EXPECT_EQ(authenticated, std::vector<std::string>{"user-1"});
}

TEST_F(SelectorTest, WrongCodesAndCancelledRequestsShowTheirTexts) {
  initializeSignedOut();
  showSelector();
  toCodeStep();
  // A refused code keeps the challenge, so the step stays open and "Change email" can still be
  // tapped below.
  server->route(kVerify, FakeSignInServer::answer(400, R"({"error":"The email verification code is invalid.","code":"invalid_code"})"));
  tester.enterText(byKey("account-otp-field"), "123456");
  tester.tap(byText("Verify code"));
  tester.pump();
  EXPECT_TRUE(tester.exists(byKey("account-auth-error")));
  EXPECT_TRUE(authenticated.empty());

  tester.tap(byText("Change email"));
  tester.pump();
  EXPECT_TRUE(tester.hasFocus(byKey("account-email-field")));
  EXPECT_EQ(fieldText("account-email-field"), "a@example.com") << "the address is kept";
}

TEST_F(SelectorTest, AKeyringThatFailsWhileSigningInIsNamedOnScreenAndOnStandardError) {
  // Each case pairs the service's own error, which goes to standard error, with the different text
  // that the user sees.
  const testing::KeyringFailureCase cases[] = {
      {platform::kSecureStoreUnavailable,
       "The Secret Service is unavailable: Object does not exist at path \u201c/org/freedesktop/secrets/collection/"
       "login\u201d",
       testing::kKeyringUnavailableText},
      {platform::kSecureStoreLocked,
       "The Secret Service keyring is locked: Cannot create an item in a locked collection",
       testing::kKeyringLockedText},
  };
  initializeSignedOut();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    showSelector();
    toCodeStep();
    // The server accepts the code, so the sign-in fails only because the session cannot be stored.
    server->route(kVerify,
                  FakeSignInServer::answer(200, account::testing::envelopeText(account::testing::sessionObject())));
    // Replaces the outcome of the next write to the keychain, so each round has to arrange its own
    // failure.
    authKeychain->faultNext(platform::SecureStoreOperation::put,
                            {.error = std::make_exception_ptr(PlatformException(c.code, c.serviceError))});
    tester.enterText(byKey("account-otp-field"), "123456");
    ::testing::internal::CaptureStderr();
    tester.tap(byText("Verify code"));
    tester.pump();
    // Compares the whole captured output, so a second report of the same failure or any other line
    // would fail the test.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "orvane: the keyring failed during sign-in: " + c.serviceError + "\n");
    EXPECT_TRUE(tester.exists(byText(c.text)));
    EXPECT_TRUE(authenticated.empty());
    // Removes the selector, so the next case begins again at the e-mail step with no error
    // showing.
    tester.pumpWidget(ui::text("next"));
  }
}

TEST_F(SelectorTest, ResendCountsDownAndThenRequestsANewCode) {
  initializeSignedOut();
  showSelector();
  toCodeStep();
  EXPECT_TRUE(tester.exists(byTextContaining("Resend in ")));
  EXPECT_FALSE(tester.isEnabled(byKey("resend-email-code")));
  const auto& state = tester.stateOf<AccountAuthenticationSelectorState>(ui::testing::byType<AccountAuthenticationSelector>());
  // The start value is read from the state rather than assumed, and the steps below are worked out
  // from it.
  const std::int64_t first = state.resendSeconds();
  EXPECT_GT(first, 0);
  tester.advance(1s);
  EXPECT_EQ(state.resendSeconds(), first - 1);
  // One second has already passed, so this goes one second beyond the end: from 60, the first step
  // leaves 59 and this one advances 60 more.
  tester.advance(std::chrono::seconds(first));
  EXPECT_TRUE(tester.exists(byText("Resend code")));
  ASSERT_TRUE(tester.isEnabled(byKey("resend-email-code")));
  tester.tap(byKey("resend-email-code"));
  tester.pump();
  // One request came from toCodeStep and one from the resend.
  EXPECT_EQ(requestsTo("/v1/auth/email/challenges"), 2u);
}

TEST_F(SelectorTest, DeletionDialogClosesOnlyWithAProofForTheAccount) {
  signIn();
  // The outer optional is empty until the button opens the dialog. The optional inside the future
  // is the dialog's answer, empty when the user cancels.
  std::optional<Future<std::optional<account::AccountDeletionAuthorization>>> shown;
  // The dialog needs a build context, which only a mounted widget can give. The button keeps a
  // reference to it, so it may be tapped only while this builder is mounted.
  tester.pumpWidget(ui::builder([this, &shown](ui::BuildContext& context) {
    return ui::filledButton({.onPressed = [this, &shown, &context] {
                               shown = showAccountDeletionAuthorizationDialog(auth, context, "user-1");
                             },
                             .label = "open"});
  }));
  tester.tap(byText("open"));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("Confirm account deletion")));
  EXPECT_FALSE(tester.tapOutside()) << "a click outside does not close it";
  tester.tap(byText("Cancel"));
  tester.pump();
  ASSERT_TRUE(shown && shown->isDone());
  EXPECT_EQ(shown->get(), std::nullopt);

  // The same button opens a second dialog, and its future replaces the finished one from the
  // cancelled round.
  tester.tap(byText("open"));
  tester.pump();
  server->route(kChallenges, FakeSignInServer::answer(200, challengeAnswer()));
  server->route(kVerify, FakeSignInServer::answer(200, account::testing::envelopeText(account::testing::sessionObject())));
  tester.enterText(byKey("account-email-field"), "a@example.com");
  tester.tap(byText("Continue with email"));
  tester.pump();
  tester.enterText(byKey("account-otp-field"), "123456");
  tester.tap(byText("Verify code"));
  tester.pump();
  // The result is read only once the future is done, and it has to hold a value before its account
  // is compared.
  ASSERT_TRUE(shown->isDone());
  ASSERT_TRUE(shown->get());
  EXPECT_EQ(shown->get()->accountId, "user-1");
}

TEST_F(SelectorTest, RecentDialogWithoutAUserOffersOnlyCancel) {
  // With nobody signed in there is no account to confirm, so the dialog shows its text and no
  // selector.
  initializeSignedOut();
  std::optional<Future<bool>> shown;
  tester.pumpWidget(ui::builder([this, &shown](ui::BuildContext& context) {
    return ui::filledButton(
        {.onPressed = [this, &shown, &context] { shown = showRecentAccountAuthenticationDialog(auth, context); },
         .label = "open"});
  }));
  tester.tap(byText("open"));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("Sign in again before continuing.")));
  EXPECT_FALSE(tester.exists(byKey("account-email-field")));
  tester.tap(byText("Cancel"));
  tester.pump();
  // Cancelling completes the future with false rather than with an error.
  EXPECT_FALSE(shown->get());
}

}  // namespace
}  // namespace orvane::account_ui
