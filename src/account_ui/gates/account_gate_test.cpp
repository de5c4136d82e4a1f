/*
 * Mounts the gate over the fixture's fakes and checks which screen appears for a given mix of
 * stored markers, sign-in and start-up failures. Markers are written to the preferences before the
 * gate is mounted, which imitates a restart after an interruption. The rule for when a session
 * counts as ended is tested on its own, without any widgets.
 */
#include "account_ui/gates/account_gate.h"

#include "account_ui/testing/gate_fixture.h"

namespace orvane::account_ui {
namespace {

using namespace std::chrono_literals;
using ui::testing::byKey;
using ui::testing::byText;
using SignOut = AccountSignOutSagaPhase;
using Deletion = AccountDeletionSagaPhase;
using FakeSignInServer = account::testing::FakeSignInServer;
using account::AccountAuthState;

const std::string kRecoveryBlocked = "Account recovery needs attention";
// Passed in as the gate's title, which it shows on the entry screen, so finding this text means
// that the entry was reached.
const std::string kTitle = "Add this computer to your account";

class AccountGateTest : public testing::GateFixture {
  public:
  void pumpAccountGate() {
    tester.pumpWidget(ui::make<AccountGate>(AccountGateProps{
        .auth = auth,
        .title = kTitle,
        .subtitle = "Sign in to make this computer available on your trusted devices.",
        .deviceGateBuilder =
            [this](ui::BuildContext&, const account::AccountUser& user) {
              // Records each call, so that tests can see which subject the gate was built for and
              // how often.
              gateUsers.push_back(user.uid);
              return ui::make<AccountDeviceGate>(gateProps(), "gate");
            },
        .preferences = preferences}));
    tester.pump();
  }
  // Writes through a store of its own over the shared preferences; the gate finds the marker when
  // it reconciles.
  void saveSignOut(const std::string& subject, SignOut phase) {
    loop.resultOf(PreferencesAccountSignOutSagaStore(preferences).save({subject, "account-1", phase, 5}));
  }
  void saveDeletion(const std::string& subject, Deletion phase) {
    loop.resultOf(PreferencesAccountDeletionSagaStore(preferences).save({subject, "account-1", phase, 5}));
  }

  std::vector<std::string> gateUsers;
};

TEST_F(AccountGateTest, RestartMatrixOfMarkersAndSignIn) {
  struct Case {
    const char* name;
    bool signedIn;
    std::function<void(AccountGateTest&)> markers;
    std::string shows;
    bool markersCleared;
  };
  // Each row gives the markers, whether a user is signed in, a text that must show and whether the
  // preferences end up empty. For example, a signed-out sign-out at localCleanupPending is not at
  // its last phase, so its marker stays and the device gate appears for a placeholder user.
  const std::vector<Case> cases = {
      {"signed out, nothing stored", false, [](AccountGateTest&) {}, kTitle, true},
      {"signed out, sign-out at its last phase", false,
       [](AccountGateTest& t) { t.saveSignOut("user-1", SignOut::identitySignOutPending); }, kTitle, true},
      {"signed out, sign-out short of its last phase", false,
       [](AccountGateTest& t) { t.saveSignOut("user-1", SignOut::localCleanupPending); }, "Finish signing out", false},
      {"signed out, deletion waiting for its clean-up", false,
       [](AccountGateTest& t) { t.saveDeletion("user-1", Deletion::localCleanupPending); }, "Check deletion status",
       false},
      {"signed out, deletion confirmed", false,
       [](AccountGateTest& t) { t.saveDeletion("user-1", Deletion::identitySignOutConfirmed); }, kTitle, true},
      {"signed in, nothing stored", true, [](AccountGateTest&) {}, "host:", true},
      {"signed in, another subject's deletion", true,
       [](AccountGateTest& t) { t.saveDeletion("user-2", Deletion::localCleanupPending); }, kRecoveryBlocked, false},
      {"signed in, both markers", true,
       [](AccountGateTest& t) {
         t.saveDeletion("user-1", Deletion::localCleanupPending);
         t.saveSignOut("user-1", SignOut::localCleanupPending);
       },
       kRecoveryBlocked, false},
      {"signed in, own deletion", true,
       [](AccountGateTest& t) { t.saveDeletion("user-1", Deletion::serverDeletionPending); },
       "Continue deleting your account", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh stores and a fresh authenticator for each row, so that no marker or session leaks into
    // the next one.
    preferences = std::make_shared<platform::FakePreferences>();
    identityStore = KeychainInstalledDeviceIdentityStore::create(identityKeychain, preferences);
    authKeychain = std::make_shared<platform::FakeSecureStore>();
    auth = account::WorkerAccountAuth::create(configuration, {}, signer, authKeychain, server);
    c.markers(*this);
    if (c.signedIn) {
      signIn();
    }
    pumpAccountGate();
    // Matches part of a text, because rows such as "host:" give only its beginning.
    EXPECT_TRUE(tester.exists(ui::testing::byTextContaining(c.shows)));
    EXPECT_EQ(preferences->keys().empty(), c.markersCleared);
    if (!c.signedIn) {
      // The counter is not reset between rows, so the signed-out rows stand before the signed-in
      // ones.
      EXPECT_EQ(provisionersMade, 0) << "a signed-out recovery loads no provisioner";
    }
    // Takes the gate off the tree before the next row replaces the objects it uses.
    tester.pumpWidget(ui::text("next"));
  }
}

TEST_F(AccountGateTest, SignedOutInterruptedSignOutIsFinishedAndThenTheEntryShows) {
  saveSignOut("user-1", SignOut::serverRevocationPending);
  initializeSignedOut();
  pumpAccountGate();
  EXPECT_EQ(gateUsers, std::vector<std::string>{"user-1"}) << "the device gate for a placeholder user";
  // Two seconds would be eight polls of 250 ms. An interrupted sign-out does not set retrySoon, so
  // no timer runs and the builder is not called again.
  tester.advance(2s);
  EXPECT_EQ(gateUsers.size(), 1u) << "nothing is rebuilt while the screen waits for the user";
  tester.tap(byText("Finish signing out"));
  tester.pump();
  EXPECT_TRUE(api->requests.empty()) << "the server step needs a session the installation no longer has";
  EXPECT_EQ(cleanups, std::vector<std::string>{"account-1"});
  EXPECT_TRUE(tester.exists(byText(kTitle)));
  EXPECT_TRUE(preferences->keys().size() == 0 || !stored(saga_codec::kSignOutPointerKey));
}

TEST(AccountSessionEndTest, ATerminationErrorCountsOnceByIdentityNotByText) {
  using account::AccountAuthErrorCode;
  using account::AccountAuthOperation;
  // Same code and same operation on purpose: the two differ only in being separate errors.
  const account::AccountAuthException expired(AccountAuthErrorCode::sessionExpired, AccountAuthOperation::getAccessToken);
  const account::AccountAuthException expiredAgain(AccountAuthErrorCode::sessionExpired,
                                                   AccountAuthOperation::getAccessToken);
  account::AccountUser user;
  user.uid = "user-1";
  const AccountAuthState signedIn{user, std::nullopt};
  const AccountAuthState empty{};
  struct Case {
    const char* name;
    AccountAuthState previous;
    AccountAuthState next;
    bool initialized;
    bool ends;
  };
  // The rows copy the errors, so being the same error has to survive copying. In the fifth row
  // both states carry the same error, yet the result is true, because before initialisation any
  // termination error counts.
  const std::vector<Case> cases = {
      {"the user is gone", signedIn, empty, true, true},
      {"still signed in", signedIn, signedIn, true, false},
      {"the same error again", {std::nullopt, expired}, {std::nullopt, expired}, true, false},
      {"another error with the same text", {std::nullopt, expired}, {std::nullopt, expiredAgain}, true, true},
      {"an error before the gate knew anything", {std::nullopt, expired}, {std::nullopt, expired}, false, true},
      {"signed out without an error", empty, empty, true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(endsAuthSession(c.previous, c.next, c.initialized), c.ends) << c.name;
}

TEST_F(AccountGateTest, SignOutFromTheDeviceGateReturnsToTheEntry) {
  answerDeviceSignOuts();
  signIn();
  pumpAccountGate();
  ASSERT_TRUE(lastSession);
  // Calls the session's operation directly, without going through a menu, and the gate must still
  // find its way back to the entry by itself.
  loop.resultOf(lastSession->signOutCurrentInstallation());
  tester.pump();
  EXPECT_TRUE(tester.exists(byText(kTitle)));
  EXPECT_TRUE(preferences->keys().empty() || !stored(saga_codec::kSignOutPointerKey));
}

TEST_F(AccountGateTest, TransientStartFailureIsRetriedAfterASecondThenTryAgainStartsOver) {
  // An unavailable configuration endpoint makes initialisation fail in a way that counts as
  // transient.
  server->route("GET /v1/auth/config?platform=macos", FakeSignInServer::answer(503, ""));
  pumpAccountGate();
  const std::size_t first = server->requestsTo("/v1/auth/config?platform=macos").size();
  // The first failure stays hidden behind the progress screen while the retry timer runs.
  EXPECT_FALSE(tester.exists(byText("Account service unavailable")));
  // Exactly the retry delay. The second run may not retry again, so its failure brings up the
  // error screen.
  tester.advance(1s);
  // Compared with the earlier count and not with a fixed number, so the test does not depend on
  // how many requests one attempt makes.
  EXPECT_GT(server->requestsTo("/v1/auth/config?platform=macos").size(), first);
  EXPECT_TRUE(tester.exists(byText("Account service unavailable")));

  server->route("GET /v1/auth/config?platform=macos",
                FakeSignInServer::answer(200, R"({"methods":["emailOtp"],"emailOtp":{"codeLength":6,)"
                                              R"("expiresInSeconds":600,"resendAfterSeconds":60}})"));
  tester.tap(byKey("account-initialize-retry"));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText(kTitle)));
  // The field shows that the new configuration, which offers emailOtp, was fetched and used.
  EXPECT_TRUE(tester.exists(byKey("account-email-field")));
}

TEST_F(AccountGateTest, AKeyringThatFailsTheStartIsNamedOnScreenAndOnStandardErrorNotTheConnection) {
  const testing::KeyringFailureCase cases[] = {
      {platform::kSecureStoreUnavailable,
       "The Secret Service is unavailable: Cannot autolaunch D-Bus without X11 $DISPLAY",
       testing::kKeyringUnavailableText},
      {platform::kSecureStoreLocked, "The keyring holding the item is locked", testing::kKeyringLockedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    authKeychain = std::make_shared<platform::FakeSecureStore>();
    // Reading from the secure store fails, so the error arises while the session is being
    // restored.
    authKeychain->setFault(platform::SecureStoreOperation::get,
                           {.error = std::make_exception_ptr(PlatformException(c.code, c.serviceError))});
    auth = account::WorkerAccountAuth::create(configuration, {}, signer, authKeychain, server);
    ::testing::internal::CaptureStderr();
    pumpAccountGate();
    // The whole output is compared, so the failure must be reported once and nothing else written.
    // No time is advanced first, which shows that a keyring failure is not held back for the
    // automatic retry.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "orvane: the keyring failed during start-up: " + c.serviceError + "\n");
    EXPECT_TRUE(tester.exists(byText("Keyring unavailable")));
    EXPECT_TRUE(tester.exists(byText(c.text)));
    // The same screen serves both kinds of failure, so this makes sure that the advice about the
    // connection is replaced.
    EXPECT_FALSE(tester.exists(byText("Check your connection, then try again.")));

    // Once the keyring answers, "Try again" reaches the entry.
    authKeychain->clearFaults();
    tester.tap(byKey("account-initialize-retry"));
    tester.pump();
    EXPECT_TRUE(tester.exists(byKey("account-email-field")));
    tester.pumpWidget(ui::text("next"));
  }
}

}  // namespace
}  // namespace orvane::account_ui
