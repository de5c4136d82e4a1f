#include "host/screens/controller_dashboard.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "host/bridge_client/fake/fake_native_host_bridge.h"
#include "host/screens/host_dashboard.h"
#include "host/shell_channels/fake/fake_native_shell_channel.h"
#include "host/shell_channels/shell_channel_names.h"
#include "platform/account_support/fake/fake_secure_store.h"
#include "platform/fake/fake_http_client.h"
#include "platform/netmon.h"
#include "rtc/rtc_binding.h"
#include "ui/testing/tester.h"
#include "ui/widgets/layout.h"

namespace orvane::host {
namespace {

using ui::testing::byKey;
using ui::testing::bySemanticLabel;
using ui::testing::byText;

// The dashboard over the real controller, whose native sides are fakes.
class ControllerDashboardTest : public ::testing::Test {
 protected:
  ControllerDashboardTest() {
    std::tie(library, native) = Messenger::createPair();
    bridge = std::make_unique<testing::FakeNativeHostBridge>(native);
    shell = std::make_unique<testing::FakeNativeShellChannel>(native, kHostAppChannel);
    bridge->answer("systemStatus", Value(ValueMap{{"available", Value(true)}}));
    bridge->answer("permissionStatus",
                   Value(ValueMap{{"screenRecording", Value("denied")}, {"accessibility", Value("granted")}}));
    bridge->answer("requestScreenRecordingPermission", Value(false));
    bridge->answer("listSources", Value(ValueList{}));
    shell->answer("launchAtLoginState", Value("disabled"));
    shell->answer("setLaunchAtLogin", Value("enabled"));
    auto identity = loop.resultOf(session::DeviceIdentity::generate());
    capture = session::DesktopCaptureController::create(rtc::RtcBindingClient(library, rtc::RtcBinding::create(native)));
    HostControllerDependencies dependencies;
    dependencies.messenger = library;
    dependencies.secureStorage = std::make_shared<platform::FakeSecureStore>();
    dependencies.networkPathMonitor = session::NetworkPathMonitor::over(
        std::make_shared<platform::FakeNetworkPathSource>(std::vector<std::string>{"wifi"}));
    dependencies.capture = capture;
    dependencies.controlServer = "https://control.test";
    dependencies.http = std::make_shared<platform::testing::FakeHttpClient>();
    dependencies.localHostName = [] { return std::optional<std::string>("build-box"); };
    dependencies.record = [](std::string_view, const ValueMap&, const std::optional<std::string>&) {};
    dependencies.flushDiagnostics = [] {};
    controller = HostController::create([](bool) { return makeReadyFuture(std::string("token")); }, "device-1",
                                        std::move(identity), std::move(dependencies));
    dashboard = dashboardControllerFor(controller, capture);
  }
  ~ControllerDashboardTest() override {
    tester.pumpWidget(ui::empty());
    dashboard->dispose();
    loop.runUntilIdle();
  }

  FakeLoop loop;
  ui::testing::Tester tester{loop};
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  std::unique_ptr<testing::FakeNativeHostBridge> bridge;
  std::unique_ptr<testing::FakeNativeShellChannel> shell;
  std::shared_ptr<session::DesktopCaptureController> capture;
  std::shared_ptr<HostController> controller;
  std::shared_ptr<HostDashboardController> dashboard;
};

TEST_F(ControllerDashboardTest, TheDashboardFollowsTheControllerAndReachesTheNativeSides) {
  tester.pumpWidget(ui::make<HostDashboard>(dashboard));
  EXPECT_FALSE(tester.exists(byKey("remote-access-switch")));

  loop.resultOf(dashboard->initialize());
  tester.pump();
  ASSERT_TRUE(tester.exists(byKey("remote-access-switch")));
  EXPECT_FALSE(dashboard->captureActive());
  EXPECT_FALSE(tester.exists(byKey("sharing-card")));

  tester.tap(bySemanticLabel("Allow Screen Recording"));
  EXPECT_EQ(bridge->callsOf("requestScreenRecordingPermission").size(), 1u);

  tester.toggle(byKey("launch-at-login-switch"));
  ASSERT_EQ(shell->callsOf("setLaunchAtLogin").size(), 1u);
  EXPECT_EQ(shell->callsOf("setLaunchAtLogin").front().arguments.asMap().get("enabled").asBool(), true);
  tester.pump();
  EXPECT_EQ(controller->state().launchAtLoginState, HostLaunchAtLoginState::enabled);
}

TEST_F(ControllerDashboardTest, ThePairedPhoneLabelFallsBackToYourPhone) {
  loop.resultOf(dashboard->initialize());
  EXPECT_EQ(dashboard->pairedClientLabel(), "Your phone");
  EXPECT_FALSE(dashboard->activeTicket());
  EXPECT_FALSE(dashboard->pairingUri());
}

}  // namespace
}  // namespace orvane::host
