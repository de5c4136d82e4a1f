/*
 * Runs the dashboard widgets over a real host controller, with fakes only at the edges: native
 * channels, secure storage, network path and HTTP. The rig builds that stack and undoes it in
 * order. The tests start the controller, act on widgets found by key, label or text, and check
 * both what is shown and what reached the fakes. The start-up test goes through the whole host
 * screen and makes the first source listing fail in three ways.
 */
#include "host/screens/controller_dashboard.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "host/bridge_client/fake/fake_native_host_bridge.h"
#include "host/controller/host_error_texts.h"
#include "host/screens/host_dashboard.h"
#include "host/screens/host_screen.h"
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
struct ControllerDashboardRig {
  // The answers are set before the controller is created, so start-up finds every one in place.
  // Screen recording is denied, which gives the first test its button for allowing it.
  ControllerDashboardRig() {
    std::tie(library, native) = Messenger::createPair();
    bridge = std::make_unique<testing::FakeNativeHostBridge>(native);
    shell = std::make_unique<testing::FakeNativeShellChannel>(native, kHostAppChannel);
    bridge->answer("systemStatus", Value(ValueMap{{"available", Value(true)}}));
    bridge->answer("permissionStatus",
                   Value(ValueMap{{"screenRecording", Value("denied")}, {"accessibility", Value("granted")}}));
    bridge->answer("requestScreenRecordingPermission", Value(false));
    // An empty list is a valid answer, so start-up ends without an error unless a test replaces
    // it.
    bridge->answer("listSources", Value(ValueList{}));
    shell->answer("launchAtLoginState", Value("disabled"));
    shell->answer("setLaunchAtLogin", Value("enabled"));
    // Generating an identity is asynchronous, so the loop is run here until it is there.
    auto identity = loop.resultOf(session::DeviceIdentity::generate());
    // The same capture object goes to the controller and to the dashboard below, so both speak of
    // one stream.
    capture = session::DesktopCaptureController::create(rtc::RtcBindingClient(library, rtc::RtcBinding::create(native)));
    HostControllerDependencies dependencies;
    dependencies.messenger = library;
    dependencies.bridge = std::make_shared<PellidorHostBridge>(library);
    dependencies.secureStorage = std::make_shared<platform::FakeSecureStore>();
    dependencies.networkPathMonitor = session::NetworkPathMonitor::over(
        std::make_shared<platform::FakeNetworkPathSource>(std::vector<std::string>{"wifi"}));
    dependencies.capture = capture;
    dependencies.controlServer = "https://control.test";
    dependencies.http = http;
    dependencies.localHostName = [] { return std::optional<std::string>("build-box"); };
    dependencies.record = [](std::string_view, const ValueMap&, const std::optional<std::string>&) {};
    dependencies.flushDiagnostics = [] {};
    // The token callback is ready at once, so no test has to wait for sign-in.
    controller = HostController::create([](bool) { return makeReadyFuture(std::string("token")); }, "device-1",
                                        std::move(identity), std::move(dependencies));
    dashboard = dashboardControllerFor(controller, capture);
  }
  ~ControllerDashboardRig() {
    // Takes the widgets down first, so none of them is still mounted on the controller when it is
    // disposed.
    tester.pumpWidget(ui::empty());
    dashboard->dispose();
    // Lets work that disposal left queued finish while the fakes still exist.
    loop.runUntilIdle();
  }

  // Declared first because the tester is built on it, and so destroyed last, after everything that
  // may still use it.
  FakeLoop loop;
  ui::testing::Tester tester{loop};
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  std::unique_ptr<testing::FakeNativeHostBridge> bridge;
  std::unique_ptr<testing::FakeNativeShellChannel> shell;
  // Created by its initializer, before the constructor body hands it to the dependencies.
  std::shared_ptr<platform::testing::FakeHttpClient> http = std::make_shared<platform::testing::FakeHttpClient>();
  std::shared_ptr<session::DesktopCaptureController> capture;
  std::shared_ptr<HostController> controller;
  std::shared_ptr<HostDashboardController> dashboard;
};

// The rig is a base and not the fixture itself, so the start-up test can make one per case.
struct ControllerDashboardTest : ::testing::Test, ControllerDashboardRig {};

TEST_F(ControllerDashboardTest, TheDashboardFollowsTheControllerAndReachesTheNativeSides) {
  tester.pumpWidget(ui::make<HostDashboard>(dashboard));
  // Before initialize the switch is absent, which makes its later appearance proof that the
  // dashboard follows the controller.
  EXPECT_FALSE(tester.exists(byKey("remote-access-switch")));

  loop.resultOf(dashboard->initialize());
  // The controller has changed by now, but the widgets show it only after a new frame.
  tester.pump();
  ASSERT_TRUE(tester.exists(byKey("remote-access-switch")));
  // Nothing is being shared after a plain start, so the reader and the card must agree.
  EXPECT_FALSE(dashboard->captureActive());
  EXPECT_FALSE(tester.exists(byKey("sharing-card")));

  // Shows that a tap travels through the adapter and the controller to the native bridge.
  tester.tap(bySemanticLabel("Allow Screen Capture"));
  EXPECT_EQ(bridge->callsOf("requestScreenRecordingPermission").size(), 1u);

  tester.toggle(byKey("launch-at-login-switch"));
  // Asserted, not just expected, because the next line reads the first call.
  ASSERT_EQ(shell->callsOf("setLaunchAtLogin").size(), 1u);
  EXPECT_EQ(shell->callsOf("setLaunchAtLogin").front().arguments.asMap().get("enabled").asBool(), true);
  tester.pump();
  // The state comes from the fake's answer to the call and started out as disabled.
  EXPECT_EQ(controller->state().launchAtLoginState, HostLaunchAtLoginState::enabled);
}

TEST_F(ControllerDashboardTest, ThePairedPhoneLabelFallsBackToYourPhone) {
  // Start-up runs without any paired phone, so the label has no name to use and there is neither a
  // ticket nor a pairing address.
  loop.resultOf(dashboard->initialize());
  EXPECT_EQ(dashboard->pairedClientLabel(), "Your phone");
  EXPECT_FALSE(dashboard->activeTicket());
  EXPECT_FALSE(dashboard->pairingUri());
}

// The end of start-up lists the sources. When that first listing fails, the
// screen still leaves its progress indicator for the dashboard, shows why,
// and resumes the remote access that the account recorded as enabled.
TEST(ControllerDashboardStartUp, AFailedFirstSourceListingStillEndsTheStartUpAndRemoteAccessResumes) {
  using namespace std::chrono_literals;
  // The error is the exact sentence the screen must show for that failure.
  struct Case {
    const char* name;
    std::function<void(testing::FakeNativeHostBridge&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"times out", [](auto& bridge) { bridge.hold("listSources"); }, kNetworkSentence},
      {"fails on its channel",
       [](auto& bridge) { bridge.fail("listSources", "source_list_failed", "The window list could not be read."); },
       "The window list could not be read."},
      {"answers a malformed record",
       [](auto& bridge) { bridge.answer("listSources", Value(ValueList{Value("window:7")})); },
       "The secure phone connection could not be verified. Reconnect the phone."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop, so each case starts with a controller that hasn't been initialized.
    ControllerDashboardRig rig;
    // Replaces the rig's denied screen recording, so both permissions are granted when remote
    // access resumes.
    rig.bridge->answer("permissionStatus",
                       Value(ValueMap{{"screenRecording", Value("granted")}, {"accessibility", Value("granted")}}));
    // The resumed start's room request is refused for now; the intent stays.
    rig.http->respondWith(503, "Unavailable", {{"content-type", "application/json"}}, R"({"error": "unavailable"})");
    // Has to come before the screen is shown, since showing it begins the start-up that lists the
    // sources.
    c.arrange(*rig.bridge);
    account_api::AccountDevice device;
    // The recorded wish that start-up acts on: without it there would be no reason to expect a
    // room request.
    device.remoteEnabled = true;
    auto session = std::make_shared<account_ui::AccountDeviceSession>(account_ui::AccountDeviceSession{
        .account = {},
        .device = std::move(device),
        .identity = account_ui::InstalledDeviceIdentity{"device-1", rig.loop.resultOf(session::DeviceIdentity::generate())},
        .listDevices = {},
        .revokeOtherDevice = {},
        .getAccessToken = {},
        .signOutCurrentInstallation = {},
        .deleteAccount = {}});
    HostScreenServices services{
        .createController = [&rig](const account_ui::AccountDeviceSession&) { return rig.dashboard; },
        .recordAppEvent = [](std::string_view, const ValueMap&) {},
        .flushDiagnostics = [] {}};
    rig.tester.pumpWidget(ui::make<HostScreen>(session, services));
    // The held listing has to reach its time-out within this second of fake time, while the other
    // two cases fail without waiting.
    rig.tester.advance(1s);
    // A failed listing must not leave start-up unfinished.
    EXPECT_TRUE(rig.controller->state().initialized);
    EXPECT_TRUE(rig.tester.exists(byKey("remote-access-switch")));
    EXPECT_TRUE(rig.tester.exists(byText(c.error)));
    // Still true although the room request was answered with 503: a failed start doesn't withdraw
    // the wish.
    EXPECT_TRUE(rig.controller->state().remoteAccessEnabled);
    // Guards the calls to back below, which need at least one request.
    ASSERT_FALSE(rig.http->requests().empty());
    EXPECT_EQ(rig.http->requests().back().method, "POST");
    // The last request being the one for a room proves that the start was really attempted after
    // the listing had failed.
    EXPECT_EQ(rig.http->requests().back().url, "https://control.test/v1/rooms");
  }
}

}  // namespace
}  // namespace orvane::host
