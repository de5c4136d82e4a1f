/*
 * Drives HostApp, and addWithPhone on its own, through the fixture's loop and tester. Each widget
 * test first sets the sign-in state and then pumps the widget, because the gates decide from that
 * state what to show. props() joins the fixture's auth, stores and API with one fake dashboard
 * controller, and controllersFor notes which device each controller was asked for. Tests that need
 * another factory change a copy of the props before pumping. The last test needs no widget and
 * runs the local clean-up straight on the fixture's keychain.
 */
#include "app/entry/host_app.h"

#include <gtest/gtest.h>

#include "account_ui/enrollment/device_enrollment_journal.h"
#include "account_ui/testing/gate_fixture.h"
#include "app/account_wiring/local_cleanup.h"
#include "host/screens/fake/fake_dashboard_controller.h"

namespace orvane::app {
namespace {

using ui::testing::byKey;
using ui::testing::byText;

class HostAppTest : public account_ui::testing::GateFixture {
 protected:
  // Returns a new struct on each call, but the services in it are the fixture's, so two calls
  // share the same auth, stores and controller. The lambdas capture this and must not outlive the
  // fixture.
  HostAppProps props() {
    return {.auth = auth,
            .identityStore = identityStore,
            .settings = {account_ui::testing::kOrigin, "", ""},
            .keychain = identityKeychain,
            .preferences = preferences,
            .displayName = [] { return makeReadyFuture(std::string("Ada's Mac")); },
            .hostScreen = {.createController =
                               [this](const account_ui::AccountDeviceSession& session)
                               -> std::shared_ptr<host::HostDashboardController> {
                             // Noted before the controller is handed out, so an empty list shows
                             // that the factory never ran.
                             controllersFor.push_back(session.device.deviceId);
                             return controller;
                           },
                           .recordAppEvent = [](std::string_view, const ValueMap&) {},
                           .flushDiagnostics = [] {}},
            .provisionerFactory = gateProps().provisionerFactory,
            .enrollmentApiFactory =
                [this](std::string origin, account_api::AccessTokenProvider token) {
                  // The client is the production class with the fixture's api as its transport, so
                  // the requests it sends can be counted in api->requests.
                  return std::make_shared<account_api::AccountApiClient>(
                      std::move(origin), std::move(token), std::static_pointer_cast<account_api::AccountApiTransport>(api));
                }};
  }

  std::shared_ptr<host::testing::FakeDashboardController> controller =
      std::make_shared<host::testing::FakeDashboardController>();
  std::vector<std::string> controllersFor;
};

constexpr const char* kEmailChallenges = "POST /v1/auth/email/challenges";
// The c1 in this path is the challengeId that emailChallenge() answers with; change both together.
constexpr const char* kEmailVerify = "POST /v1/auth/email/challenges/c1/verify";

// The times are offsets from kServerTime in milliseconds: the challenge expires 600000 ms (10
// minutes) later and may be sent again after 60000 ms (1 minute).
std::string emailChallenge() {
  const long long t = account::testing::kServerTime;
  return R"({"challengeId":"c1","maskedEmail":"b***@example.com","serverTimeMs":)" + std::to_string(t) +
         R"(,"expiresAtMs":)" + std::to_string(t + 600000) + R"(,"resendAtMs":)" + std::to_string(t + 60000) + "}";
}

TEST_F(HostAppTest, SignedOutShowsTheEntryWithAddWithYourPhone) {
  initializeSignedOut();
  tester.pumpWidget(ui::make<HostApp>(props()));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("Add this computer to your account")));
  EXPECT_TRUE(tester.exists(byText("Sign in to make this computer available on your trusted devices.")));
  EXPECT_TRUE(tester.exists(byKey("account-add-mac-with-phone")));
  EXPECT_TRUE(controllersFor.empty());
}

TEST_F(HostAppTest, ASignedInUserReachesTheHostScreenOfTheRegisteredDevice) {
  signIn();
  tester.pumpWidget(ui::make<HostApp>(props()));
  tester.pump();
  // ASSERT rather than EXPECT, because front() on an empty vector is undefined and the test has to
  // stop here.
  ASSERT_EQ(controllersFor.size(), 1u);
  EXPECT_EQ(controllersFor.front(), currentDeviceId());
  EXPECT_TRUE(tester.exists(byKey("account-device-gate:user-1")));
  EXPECT_EQ(controller->calls.front(), "initialize");
}

TEST_F(HostAppTest, AnotherUserGetsANewDeviceGateAndHostScreen) {
  std::vector<std::shared_ptr<host::testing::FakeDashboardController>> made;
  auto appProps = props();
  // The shared controller of props() could not tell the two users apart, so this factory makes and
  // keeps one for each call.
  appProps.hostScreen.createController =
      [&made](const account_ui::AccountDeviceSession&) -> std::shared_ptr<host::HostDashboardController> {
    made.push_back(std::make_shared<host::testing::FakeDashboardController>());
    return made.back();
  };
  signIn("user-1");
  tester.pumpWidget(ui::make<HostApp>(appProps));
  tester.pump();
  ASSERT_TRUE(tester.exists(byKey("account-device-gate:user-1")));
  ASSERT_EQ(made.size(), 1u);

  loop.resultOf(auth->signOut());
  tester.pump();
  EXPECT_TRUE(tester.exists(byKey("account-add-mac-with-phone")));
  // The routes are set before the requests below, so that both steps of the email sign-in find
  // their answer; the second one carries the session of user-2.
  server->route(kEmailChallenges, FakeSignInServer::answer(200, emailChallenge()));
  server->route(kEmailVerify,
                FakeSignInServer::answer(200, account::testing::envelopeText(account::testing::sessionObject(
                                                  "session-2", "access-2", "refresh-2", "user-2"))));
  loop.resultOf(auth->requestEmailOtp("b@example.com", std::nullopt, account::AccountAuthPurpose::signIn));
  loop.resultOf(auth->verifyEmailOtp("c1", "123456"));
  tester.pump();

  EXPECT_TRUE(tester.exists(byKey("account-device-gate:user-2")));
  EXPECT_FALSE(tester.exists(byKey("account-device-gate:user-1")));
  ASSERT_EQ(made.size(), 2u) << "the second user's screen has its own controller";
  // The first controller has to end with its disposal, or the signed-out user's session would go
  // on beside the new one.
  EXPECT_EQ(made[0]->calls.back(), "dispose");
  EXPECT_EQ(made[1]->calls.front(), "initialize");
}

TEST_F(HostAppTest, AddWithYourPhoneOpensTheEnrollmentWhileSignedOut) {
  initializeSignedOut();
  // Held until the end, so that the enrollment never reaches the network.
  Completer<std::string> displayName;
  auto appProps = props();
  // The lambda holds a copy of the Completer. Copies share one state, so completing the local one
  // below also reaches the dialog.
  appProps.displayName = [displayName] { return displayName.future(); };
  tester.pumpWidget(ui::make<HostApp>(appProps));
  tester.pump();
  tester.tap(byKey("account-add-mac-with-phone"));
  tester.pump();
  EXPECT_EQ(tester.modalRouteCount(), 1u);
  EXPECT_TRUE(tester.exists(byText("Add this computer with your phone")));
  EXPECT_FALSE(tester.tapOutside()) << "a click outside does not close it";
  EXPECT_EQ(tester.modalRouteCount(), 1u);

  // Failing the name, rather than supplying one, ends the wait without a request; the dialog stays
  // open until it is cancelled.
  displayName.completeError(StateError("no name"));
  tester.pump();
  tester.tap(byKey("device-enrollment-cancel"));
  tester.pump();
  EXPECT_EQ(tester.modalRouteCount(), 0u);
  EXPECT_TRUE(api->requests.empty());
}

TEST_F(HostAppTest, AddWithYourPhoneDoesNothingOnceSignedIn) {
  signIn();
  tester.pumpWidget(ui::make<HostApp>(props()));
  tester.pump();
  // Counted after the sign-in, since the device gate may have sent requests of its own; only an
  // increase from here on would come from addWithPhone.
  const auto requests = api->requests.size();
  // Called directly with the device gate's context, because the button belongs to the sign-in
  // screen, which is no longer shown.
  auto added = addWithPhone(tester.find(byKey("account-device-gate:user-1")), props());
  tester.pump();
  EXPECT_TRUE(added.isDone());
  EXPECT_EQ(tester.modalRouteCount(), 0u);
  EXPECT_EQ(api->requests.size(), requests);
}

TEST_F(HostAppTest, LocalCleanUpClearsTheEnrollmentJournalOfTheExactHttpsOrigin) {
  // Used only for the key it derives from the origin; the entry itself is seeded directly into the
  // keychain.
  account_ui::SecureDeviceEnrollmentJournalStore journal(account_ui::testing::kOrigin, identityKeychain);
  identityKeychain->seed(account_ui::SecureDeviceEnrollmentJournalStore::kService, journal.key(), "{}");
  loop.resultOf(hostLocalCleanup(account_ui::testing::kOrigin, identityKeychain)("account-1"));
  EXPECT_FALSE(identityKeychain->peek(account_ui::SecureDeviceEnrollmentJournalStore::kService, journal.key()));

  // The settings accept http on a loopback host, but the clean-up does not. The refusal arrives as
  // an error of the future, not as a throw from the call.
  auto refused = hostLocalCleanup("http://127.0.0.1:8080", identityKeychain)("account-1");
  loop.runUntilIdle();
  EXPECT_TRUE(refused.hasError());
}

}  // namespace
}  // namespace orvane::app
