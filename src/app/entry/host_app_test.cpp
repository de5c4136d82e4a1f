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
                             controllersFor.push_back(session.device.deviceId);
                             return controller;
                           },
                           .recordAppEvent = [](std::string_view, const ValueMap&) {},
                           .flushDiagnostics = [] {}},
            .provisionerFactory = gateProps().provisionerFactory};
  }

  std::shared_ptr<host::testing::FakeDashboardController> controller =
      std::make_shared<host::testing::FakeDashboardController>();
  std::vector<std::string> controllersFor;
};

TEST_F(HostAppTest, SignedOutShowsTheEntryWithAddWithYourPhone) {
  initializeSignedOut();
  tester.pumpWidget(ui::make<HostApp>(props()));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("Add this Mac to your account")));
  EXPECT_TRUE(tester.exists(byText("Sign in to make this Mac available on your trusted devices.")));
  EXPECT_TRUE(tester.exists(byKey("account-add-mac-with-phone")));
  EXPECT_TRUE(controllersFor.empty());
}

TEST_F(HostAppTest, ASignedInUserReachesTheHostScreenOfTheRegisteredDevice) {
  signIn();
  tester.pumpWidget(ui::make<HostApp>(props()));
  tester.pump();
  ASSERT_EQ(controllersFor.size(), 1u);
  EXPECT_EQ(controllersFor.front(), currentDeviceId());
  EXPECT_TRUE(tester.exists(byKey("account-device-gate:user-1")));
  EXPECT_EQ(controller->calls.front(), "initialize");
}

TEST_F(HostAppTest, AddWithYourPhoneDoesNothingOnceSignedIn) {
  signIn();
  tester.pumpWidget(ui::make<HostApp>(props()));
  tester.pump();
  const auto requests = api->requests.size();
  auto added = addWithPhone(tester.find(byKey("account-device-gate:user-1")), props());
  tester.pump();
  EXPECT_TRUE(added.isDone());
  EXPECT_EQ(tester.modalRouteCount(), 0u);
  EXPECT_EQ(api->requests.size(), requests);
}

TEST_F(HostAppTest, LocalCleanUpClearsTheEnrollmentJournalOfTheExactHttpsOrigin) {
  account_ui::SecureDeviceEnrollmentJournalStore journal(account_ui::testing::kOrigin, identityKeychain);
  identityKeychain->seed(account_ui::SecureDeviceEnrollmentJournalStore::kService, journal.key(), "{}");
  loop.resultOf(hostLocalCleanup(account_ui::testing::kOrigin, identityKeychain)("account-1"));
  EXPECT_FALSE(identityKeychain->peek(account_ui::SecureDeviceEnrollmentJournalStore::kService, journal.key()));

  auto refused = hostLocalCleanup("http://127.0.0.1:8080", identityKeychain)("account-1");
  loop.runUntilIdle();
  EXPECT_TRUE(refused.hasError());
}

}  // namespace
}  // namespace orvane::app
