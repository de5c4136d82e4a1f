/*
 * Drives the account device gate against a fake account API, keychain and preferences, and checks
 * the screen shown, the session handed to the host and the saga record left behind. A test sets up
 * the auth state and the routes, mounts the gate with pumpGate, then acts through lastSession or
 * by tapping a button. Routes, faults and stored records must be in place before the pump, tap or
 * call that reaches them. The sign-out and deletion tests stop a saga at one phase, then resume it
 * from its stored record and count requests and cleanups to show which steps ran again.
 */
#include "account_ui/gates/account_device_gate.h"

#include "account_ui/testing/gate_fixture.h"

namespace orvane::account_ui {
namespace {

using namespace std::chrono_literals;
using account_api::fake::accountObject;
using account_api::fake::deviceObject;
using testing::FakeAccountApi;
using testing::FakeAnswer;
using ui::testing::byText;
using SignOut = AccountSignOutSagaPhase;
using Deletion = AccountDeletionSagaPhase;

// Adds canned server answers on top of the shared gate fixture. A later call to the same helper
// replaces the earlier answer, which lets a test change the server's state halfway through.
class DeviceGateTest : public testing::GateFixture {
 protected:
  // A null nextCursor marks the page as the last one, so the given devices are the whole list.
  void answerDevices(ValueList devices) {
    api->route("GET /v1/devices", FakeAccountApi::answer(200, ValueMap{{"devices", devices}, {"nextCursor", nullptr}}));
  }
  // The flag decides what follows the server step: true makes the gate read the deletion status
  // until the identity is gone, false lets it go on without polling.
  void answerDeletion(bool identityDeletionQueued) {
    api->route("DELETE /v1/account",
               FakeAccountApi::answer(200, ValueMap{{"account", ValueMap{{"accountId", "account-1"},
                                                                         {"status", "deleting"},
                                                                         {"deletedAtMs", 5000},
                                                                         {"deletionComplete", true},
                                                                         {"identityDeletionQueued",
                                                                          identityDeletionQueued}}}}));
  }
  // The business and identity parts are reported separately; the tests keep business at true and
  // vary identity between "pending" and "complete".
  void answerDeletionStatus(bool business, const char* identity) {
    api->route("GET /v1/account/deletion-status",
               FakeAccountApi::answer(200, ValueMap{{"deletion", ValueMap{{"businessDeletionComplete", business},
                                                                          {"identityDeletionStatus", identity}}}}));
  }
  // Signed in, provisioned, with the host screen showing.
  void provisioned() {
    signIn();
    pumpGate(gateProps());
    // ASSERT_TRUE returns from the enclosing function, which must therefore be void. It ends this
    // helper only, not the test that called it.
    ASSERT_TRUE(lastSession);
  }
};

TEST_F(DeviceGateTest, ProvisioningHandsTheHostScreenTheRegisteredInstallation) {
  provisioned();
  const std::string id = currentDeviceId();
  EXPECT_TRUE(tester.exists(byText("host:" + id)));
  EXPECT_EQ(lastSession->account.accountId, "account-1");
  EXPECT_EQ(lastSession->identity.deviceId, id);
  EXPECT_EQ(parseJson(*api->requestsTo("POST /v1/devices/register").at(0).body).asMap().get("displayName").asString(),
            "Ada's Mac");
  EXPECT_EQ(loop.resultOf(lastSession->getAccessToken(false)), "access-2");
}

// Covers both retry paths: one automatic retry after a second, during which no error shows, and
// then a manual one that begins a new attempt.
TEST_F(DeviceGateTest, TransientFailureIsRetriedOnceAfterASecondAndTryAgainStartsOver) {
  signIn();
  // This refusal stays in force for the first request and for the automatic retry, so the count
  // goes from 1 to 2 and the error screen appears only after the second failure.
  api->route("POST /v1/devices/register", FakeAccountApi::refuse(503, "unavailable"));
  pumpGate(gateProps());
  EXPECT_EQ(api->requestsTo("POST /v1/devices/register").size(), 1u);
  EXPECT_FALSE(tester.exists(byText("Device setup needs attention"))) << "waiting for the retry";
  tester.advance(1s);
  EXPECT_EQ(api->requestsTo("POST /v1/devices/register").size(), 2u);
  EXPECT_TRUE(tester.exists(byText("We could not finish setting up this device. Check your connection and try again.")));

  // The answer echoes the deviceId from the request body, because the id belongs to this
  // installation and is not a constant the test could write down.
  api->route("POST /v1/devices/register", [](const account_api::AccountApiTransportRequest& request) {
    const std::string id = parseJson(*request.body).asMap().get("deviceId").asString();
    return makeReadyFuture(FakeAnswer{201, toJson(Value(ValueMap{{"device", deviceObject(id)}}))});
  });
  tester.tap(byText("Try again"));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("host:" + currentDeviceId())));
}

TEST_F(DeviceGateTest, FailureScreenNamesWhatWentWrong) {
  // failedAccount tells whether the gate still knows the account on the failure screen. That holds
  // for the two refusals at registration, which comes after bootstrap, and not for the three cases
  // that stop earlier.
  struct Case {
    const char* name;
    std::function<void(DeviceGateTest&)> arrange;
    std::string controlServer;
    std::string message;
    bool failedAccount;
  };
  // Order matters: the register refusal from the second case is never reset, and the later cases
  // pass because they fail before registration. A case that has to get through registration must
  // set that route itself.
  const std::vector<Case> cases = {
      {"device limit",
       [](DeviceGateTest& t) { t.api->route("POST /v1/devices/register", FakeAccountApi::refuse(409, "device_quota_exceeded")); },
       testing::kOrigin,
       "This account has reached its device limit. Remove an old computer or phone from Devices on another signed-in "
       "device, then try again.",
       true},
      {"linked to another account",
       [](DeviceGateTest& t) {
         t.api->route("POST /v1/devices/register", FakeAccountApi::refuse(409, "device_identity_changed"));
       },
       testing::kOrigin,
       "This installation is already linked to another account. Sign in with the original account, or remove it "
       "there before trying again.",
       true},
      {"disabled account", [](DeviceGateTest& t) { t.api->route("POST /v1/account/bootstrap", FakeAccountApi::refuse(403, "account_disabled")); },
       testing::kOrigin, "This account is not available. Contact support if you need help.", false},
      {"plain http control server", [](DeviceGateTest&) {}, "http://api.example.com",
       "Account setup requires a secure control server.", false},
      {"other identity failure",
       [](DeviceGateTest& t) {
         // A StateError is not a keyring PlatformException, so it gets the general restart message
         // instead of one of the keyring texts.
         t.identityKeychain->setFault(platform::SecureStoreOperation::get,
                                      {.error = std::make_exception_ptr(StateError("out of turn"))});
       },
       testing::kOrigin, "We could not finish setting up this device. Restart the app and try again.", false},
  };
  signIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    pumpGate(gateProps(c.controlServer));
    EXPECT_TRUE(tester.exists(byText(c.message)));
    EXPECT_EQ(gateState().failedAccount().has_value(), c.failedAccount);
    EXPECT_FALSE(gateState().hasProvisioner()) << "the attempt's provisioner is closed";
    // Replacing the tree with plain text unmounts the gate, so the next pumpGate starts a new
    // attempt instead of updating the failed one.
    tester.pumpWidget(ui::text("next"));
    identityKeychain->clearFaults();
    api->route("POST /v1/account/bootstrap", FakeAccountApi::answer(200, ValueMap{{"account", accountObject()}}));
  }
}

TEST_F(DeviceGateTest, AKeyringThatFailsDuringSetupIsNamedOnScreenAndOnStandardError) {
  // Each entry pairs an error code with the service's own wording and the screen text. The user
  // sees the text chosen by code, while the service's wording goes to standard error.
  const testing::KeyringFailureCase cases[] = {
      {platform::kSecureStoreUnavailable, "The Secret Service is unavailable: The name is not activatable",
       testing::kKeyringUnavailableText},
      {platform::kSecureStoreLocked, "The keyring holding the item is locked", testing::kKeyringLockedText},
      {platform::kSecureStoreFailed, "The Secret Service failed: No such secret item at path",
       "Your keyring could not be opened. Orvane keeps your sign-in there: start your desktop's keyring (Secret "
       "Service), then try again."},
  };
  signIn();
  for (const auto& [code, serviceError, text] : cases) {
    SCOPED_TRACE(code);
    // setFault stays active until clearFaults, so a repeated read within the same attempt fails in
    // the same way.
    identityKeychain->setFault(platform::SecureStoreOperation::get,
                               {.error = std::make_exception_ptr(PlatformException(code, serviceError))});
    ::testing::internal::CaptureStderr();
    // Capture has to begin before this pump, since the message is written while setup runs.
    pumpGate(gateProps(testing::kOrigin));
    // Reading the output also ends the capture; googletest allows one stderr capture at a time, so
    // each pass of the loop must reach this call. The comparison is exact, so any extra output
    // fails the case.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "orvane: the keyring failed during device setup: " + serviceError + "\n");
    EXPECT_TRUE(tester.exists(byText(text)));
    tester.pumpWidget(ui::text("next"));
    identityKeychain->clearFaults();
  }
}

TEST_F(DeviceGateTest, DeviceListMustHoldThisInstallationOnceAndOnlyTrustedEntries) {
  provisioned();
  const std::string self = currentDeviceId();
  struct Case {
    const char* name;
    ValueList devices;
    // Holds what failureOf returns: the error text, or "none" when the call succeeds.
    std::string outcome;
  };
  // A second entry for this installation is reported as an untrusted entry even though its status
  // is no different from the first. Only a list without this installation gets the other message.
  const std::vector<Case> cases = {
      {"trusted list", {deviceObject(self), deviceObject("phone-0001", "trusted", false, "controller")}, "none"},
      {"this installation twice", {deviceObject(self), deviceObject(self)},
       "Bad state: The device list contains an untrusted entry."},
      {"a pending phone", {deviceObject(self), deviceObject("phone-0001", "pending", false, "controller")},
       "Bad state: The device list contains an untrusted entry."},
      {"this installation missing", {deviceObject("phone-0001", "trusted", false, "controller")},
       "Bad state: The current installation is not trusted."},
  };
  for (const Case& c : cases) {
    answerDevices(c.devices);
    EXPECT_EQ(failureOf(lastSession->listDevices()), c.outcome) << c.name;
  }
}

// Walks through the checks in order: the target must not be this installation, the fresh list must
// hold it as trusted, and the server's answer must show it as revoked.
TEST_F(DeviceGateTest, RemovingADeviceChecksTheFreshListAndTheServersAnswer) {
  provisioned();
  const std::string self = currentDeviceId();
  answerDevices({deviceObject(self), deviceObject("phone-0001", "trusted", true, "controller")});
  const auto phone = account_api::AccountDevice::fromJson(deviceObject("phone-0001", "trusted", true, "controller"));

  EXPECT_EQ(failureOf(lastSession->revokeOtherDevice(lastSession->device)),
            "Bad state: The current installation cannot revoke itself.");
  // The empty request log also shows that provisioning does not fetch the device list by itself.
  EXPECT_TRUE(api->requestsTo("GET /v1/devices").empty()) << "refused before any request";

  // A 200 status is not enough: the returned device still says "trusted", so the removal counts as
  // failed. once() serves a single request, which leaves the next DELETE free to get a different
  // answer.
  api->once("DELETE /v1/devices/*",
            FakeAccountApi::answer(200, ValueMap{{"device", deviceObject("phone-0001", "trusted", false, "controller")}}));
  EXPECT_NE(failureOf(lastSession->revokeOtherDevice(phone)), "none");

  api->once("DELETE /v1/devices/*",
            FakeAccountApi::answer(200, ValueMap{{"device", deviceObject("phone-0001", "revoked", false, "controller")}}));
  EXPECT_EQ(failureOf(lastSession->revokeOtherDevice(phone)), "none") << "the failed removal cleared revoking";

  // The phone object in hand still says trusted, but the server's list no longer has it, and the
  // list wins.
  answerDevices({deviceObject(self)});
  EXPECT_EQ(failureOf(lastSession->revokeOtherDevice(phone)),
            "Bad state: The selected device is not currently trusted.");
}

// When registration answers device_revoked, the server has already disabled the device, so the
// saga is stored past its server step and no sign-out request is sent.
TEST_F(DeviceGateTest, RevokedInstallationIsSignedOutDurablyFromItsLocalSteps) {
  signIn();
  api->route("POST /v1/devices/register", FakeAccountApi::refuse(403, "device_revoked"));
  // The id must be read before the gate runs, since finishing the sign-out replaces it.
  const std::string before = currentDeviceId();
  pumpGate(gateProps());
  EXPECT_TRUE(tester.exists(byText("Sign-out was interrupted. Finish removing this installation's account access before "
                                   "using it again.")));
  ASSERT_TRUE(storedSignOut());
  EXPECT_EQ(storedSignOut()->phase, SignOut::localCleanupPending);

  tester.tap(byText("Finish signing out"));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("Signed out securely.")));
  EXPECT_TRUE(api->requestsTo("POST /v1/devices/*/sign-out").empty());
  EXPECT_EQ(cleanups, std::vector<std::string>{"account-1"});
  EXPECT_NE(currentDeviceId(), before) << "the identity was rotated";
  EXPECT_FALSE(auth->currentState().user);
  EXPECT_FALSE(storedSignOut());
}

// A sign-out from the menu fails at one step; a restart resumes it at that
// step and finishes it without repeating the steps before.
class SignOutInterruptionTest : public DeviceGateTest, public ::testing::WithParamInterface<SignOut> {};

// The phases run in the order server revocation, local cleanup, installation rotation. Each
// parameter makes one of them fail, checks the stored phase, then restarts with the fault gone.
TEST_P(SignOutInterruptionTest, RestartFinishesTheSignOutFromTheFailedStep) {
  const SignOut failingPhase = GetParam();
  answerDeviceSignOuts();
  provisioned();
  const std::string original = currentDeviceId();
  if (failingPhase == SignOut::serverRevocationPending) {
    // Overrides the standing success answer for one request, so the resumed attempt after the
    // restart succeeds without further setup.
    api->once("POST /v1/devices/*/sign-out", FakeAccountApi::refuse(503, "unavailable"));
  }
  failCleanup = failingPhase == SignOut::localCleanupPending;
  if (failingPhase == SignOut::installationRotationPending) {
    // Armed after provisioning, so that the next keychain write is the one made by the rotation
    // and not one made while the device was being set up.
    identityKeychain->faultNext(platform::SecureStoreOperation::put,
                                {.error = std::make_exception_ptr(PlatformException("secure_store_failed"))});
  }
  EXPECT_NE(failureOf(lastSession->signOutCurrentInstallation()), "none");
  ASSERT_TRUE(storedSignOut());
  EXPECT_EQ(storedSignOut()->phase, failingPhase) << "the saga names the step that did not complete";
  EXPECT_TRUE(tester.exists(byText("Finish signing out")));
  if (failingPhase == SignOut::serverRevocationPending) {
    EXPECT_TRUE(tester.exists(byText(
        "The server could not confirm this installation is disabled. Check your connection and try again.")));
  } else {
    EXPECT_TRUE(tester.exists(
        byText("This installation could not finish signing out safely. Check your connection and try again.")));
  }

  // The cleanup flag has to be lowered by hand, unlike the other two faults, which are used up by
  // the first attempt.
  failCleanup = false;
  // Taken after the failed attempt, so the later comparison counts only requests made by the
  // restart.
  const std::size_t serverCalls = api->requestsTo("POST /v1/devices/*/sign-out").size();
  restartGate();
  EXPECT_TRUE(tester.exists(byText("Signed out securely.")));
  EXPECT_FALSE(storedSignOut());
  EXPECT_FALSE(stored(saga_codec::kSignOutPointerKey));
  EXPECT_FALSE(auth->currentState().user);
  EXPECT_NE(currentDeviceId(), original);
  const bool serverStepRepeats = failingPhase == SignOut::serverRevocationPending;
  EXPECT_EQ(api->requestsTo("POST /v1/devices/*/sign-out").size(), serverCalls + (serverStepRepeats ? 1 : 0));
  // Failed cleanups are recorded too. A cleanup failure gives 2, one failed and one resumed; a
  // server failure gives 1, made after the restart; a rotation failure gives 1, made before it.
  EXPECT_EQ(cleanups.size(), failingPhase == SignOut::localCleanupPending ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, SignOutInterruptionTest,
                         ::testing::Values(SignOut::serverRevocationPending, SignOut::localCleanupPending,
                                           SignOut::installationRotationPending));

TEST_F(DeviceGateTest, SignedOutInstallationFinishesAnInterruptedSignOutWithoutTheServerStep) {
  initializeSignedOut();
  // The record is saved before the gate mounts, so the gate finds an interrupted sign-out at
  // startup even though nobody is signed in.
  loop.resultOf(PreferencesAccountSignOutSagaStore(preferences).save(
      {"user-1", "account-1", SignOut::serverRevocationPending, 5}));
  pumpGate(gateProps());
  EXPECT_TRUE(tester.exists(byText("Finish signing out")));
  // With a signed-in user a restart resumes the sign-out by itself; here nothing runs until the
  // button is tapped.
  EXPECT_FALSE(gateState().lifecycleBusy()) << "it waits for the user";
  tester.tap(byText("Finish signing out"));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("Signed out securely.")));
  EXPECT_TRUE(api->requests.empty()) << "no session: the server step is skipped";
  EXPECT_EQ(cleanups, std::vector<std::string>{"account-1"});
  EXPECT_FALSE(storedSignOut());
}

TEST_F(DeviceGateTest, DeletionPollsFourTimesThenWaitsOnItsRecoveryScreen) {
  answerDeletion(true);
  answerDeletionStatus(true, "pending");
  provisioned();
  auto deleting = lastSession->deleteAccount({"user-1"});
  tester.pump();
  // The first status read happens at once and the others after waits of 1, 2 and 4 seconds, which
  // makes four reads in seven seconds before the call gives up as pending.
  for (auto step : {1s, 2s, 4s}) tester.advance(step);
  EXPECT_EQ(failureOf(deleting), "AccountDeletionStillPendingException: Account deletion is pending.");
  EXPECT_EQ(api->requestsTo("GET /v1/account/deletion-status").size(), 4u);
  EXPECT_EQ(storedDeletion()->phase, Deletion::identityDeletionStatusPending);
  EXPECT_TRUE(tester.exists(byText("Deleting your account")));
  EXPECT_TRUE(tester.exists(
      byText("Account deletion is still processing. Your devices remain disabled. Wait a moment, then check again.")));

  answerDeletionStatus(true, "complete");
  tester.tap(byText("Check deletion status"));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("Account deleted securely.")));
  // Counted over both the first run and the resumed one: checking the status again does not send
  // another DELETE.
  EXPECT_EQ(api->requestsTo("DELETE /v1/account").size(), 1u);
  EXPECT_EQ(cleanups, std::vector<std::string>{"account-1"});
  EXPECT_FALSE(auth->currentState().user);
  EXPECT_FALSE(storedDeletion());
  EXPECT_FALSE(stored(saga_codec::kDeletionPointerKey));
}

TEST_F(DeviceGateTest, DeletionInterruptedAfterTheServerStepIsNeverRequestedTwice) {
  answerDeletion(true);
  answerDeletionStatus(true, "complete");
  provisioned();
  // The record write after the server's answer fails: the saga still says
  // the server step is due.
  preferences->failWrite(preferences->writeCount() + 3);
  EXPECT_NE(failureOf(lastSession->deleteAccount({"user-1"})), "none");
  EXPECT_EQ(storedDeletion()->phase, Deletion::serverDeletionPending);

  restartGate();
  EXPECT_TRUE(tester.exists(byText("Continue deleting your account")));
  tester.tap(byText("Continue deletion"));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("Account deleted securely.")));
  // The stored phase alone would call for another DELETE. The gate reads the deletion status
  // first, finds the deletion done and moves on, so no new authorization is needed either.
  EXPECT_EQ(api->requestsTo("DELETE /v1/account").size(), 1u) << "the status read took over";
  EXPECT_TRUE(authorizationRequests.empty());
}

// A 404 from the status read means the server has no deletion under way, so the user must
// authorize again. The three taps cover a cancelled, a mismatched and a matching authorization.
TEST_F(DeviceGateTest, ContinueDeletionAsksForAuthorizationWhenNothingIsQueued) {
  answerDeletion(false);
  signIn();
  loop.resultOf(PreferencesAccountDeletionSagaStore(preferences).save(
      {"user-1", "account-1", Deletion::serverDeletionPending, 5}));
  api->route("GET /v1/account/deletion-status", FakeAccountApi::refuse(404, "account_deletion_not_found"));
  pumpGate(gateProps());

  tester.tap(byText("Continue deletion"));
  tester.pump();
  // nextAuthorization has not been set yet, which stands for the user cancelling the prompt.
  EXPECT_EQ(authorizationRequests, std::vector<std::string>{"user-1"});
  EXPECT_EQ(storedDeletion()->phase, Deletion::serverDeletionPending) << "cancelled: unchanged";
  EXPECT_TRUE(tester.exists(byText("Continue deletion")));

  nextAuthorization = account::AccountDeletionAuthorization{"user-2"};
  tester.tap(byText("Continue deletion"));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("The signed-in account changed. Continue with the original account.")));
  // The user id is compared before the server step, so an authorization for another user never
  // reaches the DELETE route.
  EXPECT_TRUE(api->requestsTo("DELETE /v1/account").empty());

  nextAuthorization = account::AccountDeletionAuthorization{"user-1"};
  tester.tap(byText("Continue deletion"));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("Account deleted securely.")));
  // One read for each of the three taps. Because the DELETE answer says nothing is queued, the
  // last tap adds no further reads.
  EXPECT_TRUE(api->requestsTo("GET /v1/account/deletion-status").size() == 3u) << "no polling without a queue";
}

class DeletionResumeTest : public DeviceGateTest, public ::testing::WithParamInterface<Deletion> {};

// Starts from a record saved at a phase past the server step, so DELETE must not be sent and only
// the steps from that phase onward may run.
TEST_P(DeletionResumeTest, RestartAtAnyLaterPhaseFinishesTheDeletion) {
  answerDeletionStatus(true, "complete");
  signIn();
  const std::string original = currentDeviceId();
  loop.resultOf(PreferencesAccountDeletionSagaStore(preferences).save({"user-1", "account-1", GetParam(), 5}));
  pumpGate(gateProps());
  ASSERT_TRUE(tester.exists(byText("Check deletion status")));
  tester.tap(byText("Check deletion status"));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("Account deleted securely.")));
  EXPECT_FALSE(storedDeletion());
  // At the last phase the sign-out was already confirmed; only the record goes.
  EXPECT_EQ(auth->currentState().user.has_value(), GetParam() == Deletion::identitySignOutConfirmed);
  EXPECT_TRUE(api->requestsTo("DELETE /v1/account").empty());
  // These comparisons rely on the enum listing its phases in the order they run. Resuming at
  // localCleanupPending gives one cleanup and a new id, at installationRotationPending no cleanup
  // but a new id, and at identitySignOutPending neither.
  const bool cleansUp = GetParam() <= Deletion::localCleanupPending;
  EXPECT_EQ(cleanups.size(), cleansUp ? 1u : 0u);
  EXPECT_EQ(currentDeviceId() != original, GetParam() <= Deletion::installationRotationPending);
}

// serverDeletionPending is left out because resuming there depends on the status read and may need
// authorization; the two tests above cover it.
INSTANTIATE_TEST_SUITE_P(EveryLaterPhase, DeletionResumeTest,
                         ::testing::Values(Deletion::identityDeletionStatusPending, Deletion::localCleanupPending,
                                           Deletion::installationRotationPending, Deletion::identitySignOutPending,
                                           Deletion::identitySignOutConfirmed));

TEST_F(DeviceGateTest, DeviceOperationsAreRefusedWhileARecoveryScreenShows) {
  answerDeviceSignOuts();
  provisioned();
  // Keeps a copy of the session from before the failure, as a host might, to show that a session
  // already handed out is refused once the recovery screen is up.
  const AccountDeviceSession session = *lastSession;
  // The failed cleanup leaves the sign-out unfinished and so brings up the recovery screen that
  // blocks listDevices.
  failCleanup = true;
  EXPECT_NE(failureOf(session.signOutCurrentInstallation()), "none");
  EXPECT_EQ(failureOf(session.listDevices()), "Bad state: Device management is unavailable.");
}

}  // namespace
}  // namespace orvane::account_ui
