/*
 * Runs the real controller against fake native channels, a fake keychain, a fake network path and
 * a loop whose clock the tests move by hand. Each rig sets ordinary answers first, and a test
 * changes them before the call that will read them. Faults that hang, held answers and completers
 * stop an operation midway, so that a dispose, a stop or a second call can land inside it. The
 * results are read from the controller's state, from the calls the fakes counted and from the
 * names of recorded events.
 */
#include "host/controller/host_controller.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "host/bridge_client/fake/fake_native_host_bridge.h"
#include "host/controller/computer_display_name.h"
#include "host/shell_channels/fake/fake_native_shell_channel.h"
#include "host/shell_channels/shell_channel_names.h"
#include "platform/account_support/fake/fake_secure_store.h"
#include "platform/fake/fake_http_client.h"
#include "platform/netmon.h"
#include "rtc/rtc_binding.h"

namespace orvane::host {
namespace {

using platform::FakeSecureStore;
using platform::SecureStoreOperation;

// A complete confirmed credential in which MODEL marks the place for the session model, the one
// value the tests vary.
const char* const kStoredCredential = R"({"pairingId": "pair-1", "accessToken": "tok-1", "role": "host",
    "phase": "confirmed", "peerDeviceId": "phone-7", "peerDeviceName": "Pixel",
    "localPublicKey": "LOCAL", "peerPublicKey": "PEER", "identityRequired": true,
    "sessionModel": "MODEL", "leaseRevision": 4, "controllerGeneration": 2,
    "roomId": "room-1", "sessionId": "sess-1", "accessMode": "full-access",
    "credentialRotatedAtMs": 1000, "expiresAtMs": 9000})";

// The search is case-sensitive, so it passes over the key sessionModel and finds the value:
// storedCredential("legacy-v1") replaces those five letters and leaves the rest of the JSON as it
// is.
std::string storedCredential(const std::string& model) {
  std::string text = kStoredCredential;
  text.replace(text.find("MODEL"), 5, model);
  return text;
}

const Value kGranted(ValueMap{{"screenRecording", Value("granted")}, {"accessibility", Value("granted")}});

// The controller over fakes of every native channel, the keychain and the
// network path.
struct ControllerRig {
  // Declared first and so destroyed last: the members below, the controller among them, go away
  // while the loop still exists.
  FakeLoop loop;
  // Two ends of one channel. The controller and the bridge client talk through library, while the
  // fakes answer on native.
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  std::unique_ptr<testing::FakeNativeHostBridge> bridge;
  std::unique_ptr<testing::FakeNativeShellChannel> shell;
  std::shared_ptr<FakeSecureStore> store = std::make_shared<FakeSecureStore>();
  std::shared_ptr<platform::FakeNetworkPathSource> path =
      std::make_shared<platform::FakeNetworkPathSource>(std::vector<std::string>{"wifi"});
  // Read through a callback when the controller asks, so a test may change it after the rig is
  // built and before initialize().
  std::optional<std::string> hostName = "build-box";
  std::vector<std::string> recorded;
  // The run's client of the native bridge, shared by its controllers.
  std::shared_ptr<PellidorHostBridge> bridgeClient;
  std::shared_ptr<HostController> controller;
  int notifications = 0;

  ControllerRig() {
    std::tie(library, native) = Messenger::createPair();
    bridge = std::make_unique<testing::FakeNativeHostBridge>(native);
    shell = std::make_unique<testing::FakeNativeShellChannel>(native, kHostAppChannel);
    // These answers describe a healthy computer with access granted and nothing to share. They
    // stand before the controller is made, and a test overrides the ones it cares about.
    bridge->answer("systemStatus", Value(ValueMap{{"available", Value(true)}}));
    bridge->answer("permissionStatus", kGranted);
    bridge->answer("listSources", Value(ValueList{}));
    shell->answer("launchAtLoginState", Value("disabled"));
    bridgeClient = std::make_shared<PellidorHostBridge>(library);
    controller = makeController();
    controller->addListener([this] { ++notifications; });
  }

  // A controller of this run, as a new device session makes one.
  std::shared_ptr<HostController> makeController() {
    // Generating an identity is asynchronous, so the loop has to finish it before the controller
    // can be created.
    auto identity = loop.resultOf(session::DeviceIdentity::generate());
    HostControllerDependencies dependencies;
    dependencies.messenger = library;
    // The same client goes to each controller of the rig, which is what lets two of them share one
    // native subscription.
    dependencies.bridge = bridgeClient;
    dependencies.secureStorage = store;
    dependencies.networkPathMonitor = session::NetworkPathMonitor::over(path);
    dependencies.capture =
        session::DesktopCaptureController::create(rtc::RtcBindingClient(library, rtc::RtcBinding::create(native)));
    dependencies.controlServer = "https://control.test";
    dependencies.http = std::make_shared<platform::testing::FakeHttpClient>();
    dependencies.localHostName = [this] { return hostName; };
    // Keeps the event name and drops its details; recordedEvent() can therefore tell that
    // something was recorded but not with which values.
    dependencies.record = [this](std::string_view event, const ValueMap&, const std::optional<std::string>&) {
      recorded.emplace_back(event);
    };
    return HostController::create([](bool) { return makeReadyFuture(std::string("token")); }, "device-1",
                                  std::move(identity), std::move(dependencies));
  }

  // Disposing alone may leave work queued. Running the loop until it is idle lets that work end
  // while the members its callbacks refer to are still there.
  ~ControllerRig() {
    controller->dispose();
    loop.runUntilIdle();
  }

  void initialize() { loop.resultOf(controller->initialize()); }

  const HostControllerState& state() const { return controller->state(); }

  std::size_t menuSends() const { return shell->callsOf("updateMenuBar").size(); }

  bool recordedEvent(const std::string& event) const {
    return std::find(recorded.begin(), recorded.end(), event) != recorded.end();
  }
};

// The test framework builds a new fixture for each test, so no stored credential, fault or count
// carries over from one to the next.
struct HostControllerTest : ::testing::Test, ControllerRig {};

TEST_F(HostControllerTest, StartUpReadsTheMacAndLoadsTheSecureState) {
  shell->answer("emergencyHotKeyAvailable", Value(true));
  // The spaces around the name check that it is trimmed before it reaches the state.
  shell->answer("deviceDisplayName", Value("  Studio  "));
  initialize();
  EXPECT_TRUE(state().initialized);
  EXPECT_TRUE(state().systemStatus.available);
  EXPECT_TRUE(state().emergencyHotKeyAvailable);
  EXPECT_EQ(state().launchAtLoginState, HostLaunchAtLoginState::disabled);
  EXPECT_EQ(state().localDeviceName, "Studio");
  EXPECT_EQ(state().permissions.screenRecording, HostPermissionState::granted);
  EXPECT_EQ(state().loadedDeviceId, "device-1");
  EXPECT_FALSE(state().error.has_value());
  EXPECT_TRUE(state().networkOnline);
  EXPECT_TRUE(recordedEvent("network-path-initial"));
  EXPECT_EQ(bridge->listenCount(), 1);
  EXPECT_EQ(bridge->callsOf("listSources").size(), 1u);
  EXPECT_TRUE(controller->canStartRemoteAccessFromMenuBar());
  EXPECT_NE(controller->controlPlaneClient(), nullptr);
}

TEST_F(HostControllerTest, ControllersOfOneRunShareOneNativeStatusSubscription) {
  initialize();
  // After a sign-out and a new sign-in the run has a second controller
  // before the first one is disposed.
  auto next = makeController();
  loop.resultOf(next->initialize());
  // Still one after two controllers have started: the second joins the subscription of the first.
  EXPECT_EQ(bridge->listenCount(), 1);
  controller->dispose();
  loop.runUntilIdle();
  // Disposing the first controller must not end the subscription the second one depends on, so the
  // status sent next has to reach it.
  EXPECT_TRUE(bridge->listening());
  bridge->emitStatus(Value(ValueMap{{"available", Value(false)}, {"reason", Value("screen-locked")}}));
  loop.runUntilIdle();
  EXPECT_EQ(next->state().systemStatus, HostSystemStatus::unavailable(HostSystemBlockReason::screenLocked));
  next->dispose();
  loop.runUntilIdle();
  // The native side stops listening once the last of the two controllers is gone.
  EXPECT_FALSE(bridge->listening());
}

TEST_F(HostControllerTest, NoControlPlaneClientBeforeTheSecureStateLoaded) {
  // The error is caught by hand, not with a throw assertion, because its message is checked too.
  try {
    controller->controlPlaneClient();
    FAIL();
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "Device identity is unavailable");
  }
  EXPECT_FALSE(controller->canStartRemoteAccessFromMenuBar());
}

TEST(HostControllerStartUp, DeviceNameFallsBackToTheHostNameThenMac) {
  struct Case {
    std::function<void(testing::FakeNativeShellChannel&)> answer;
    std::optional<std::string> hostName;
    std::string name;
  };
  // A blank native name moves on to the host name, giving build-box. A host name ending in .local
  // or written as an IP address is not used and gives Computer, and so does having no host name. A
  // native name of localhost gives Computer even though build-box is on offer.
  const Case cases[] = {
      {[](auto& s) { s.answer("deviceDisplayName", Value(" ")); }, "build-box", "build-box"},
      {[](auto&) {}, "build-box.local", "Computer"},
      {[](auto& s) { s.failMissing("deviceDisplayName"); }, "192.168.1.4", "Computer"},
      {[](auto& s) { s.fail("deviceDisplayName", "name_failed"); }, std::nullopt, "Computer"},
      {[](auto& s) { s.answer("deviceDisplayName", Value("localhost")); }, "build-box", "Computer"},
  };
  for (const auto& c : cases) {
    // Each row needs its own rig, since the name is settled during initialize() and the fake's
    // answers would otherwise carry over.
    ControllerRig rig;
    c.answer(*rig.shell);
    rig.hostName = c.hostName;
    rig.initialize();
    EXPECT_EQ(rig.state().localDeviceName, c.name);
  }
}

TEST_F(HostControllerTest, MonitoringThatCannotStartLeavesTheMacUnavailable) {
  // Two separate start-up failures at once: the hot key merely ends up unavailable, while the
  // failed status makes the whole computer count as unavailable.
  shell->fail("emergencyHotKeyAvailable", "hot_key_failed");
  bridge->fail("systemStatus", "system_status_failed");
  initialize();
  EXPECT_FALSE(state().emergencyHotKeyAvailable);
  EXPECT_EQ(state().systemStatus, HostSystemStatus::unavailable(HostSystemBlockReason::unknown));
  EXPECT_EQ(state().notice, "Sharing is unavailable because this computer's safety monitoring could not start.");
  // With the computer unavailable the sources are not asked for, yet start-up still completes.
  EXPECT_TRUE(bridge->callsOf("listSources").empty());
  EXPECT_TRUE(state().initialized);
}

TEST_F(HostControllerTest, AKeychainTimeOutAfterTwelveSecondsDeletesNothing) {
  FakeSecureStore::Fault hang;
  // The read neither succeeds nor fails, so nothing but the controller's own time limit can end
  // it.
  hang.hang = true;
  store->setFault(SecureStoreOperation::get, hang);
  auto started = controller->initialize();
  // Checks both sides of the limit: at 11 seconds the start-up is still waiting, and one more
  // second, 12 in all, ends it.
  loop.advance(std::chrono::seconds(11));
  EXPECT_FALSE(started.isDone());
  loop.advance(std::chrono::seconds(1));
  ASSERT_TRUE(started.isDone());
  EXPECT_TRUE(state().initialized);
  EXPECT_TRUE(state().secureStorageUnavailable);
  EXPECT_EQ(state().error,
            "This computer could not open its secure device storage. Unlock the keyring when your desktop asks, then "
            "try again.");
  // A keychain that does not answer says nothing about what it holds, so the stored entries must
  // be left in place.
  EXPECT_EQ(store->callCount(SecureStoreOperation::remove), 0u);
  EXPECT_TRUE(recordedEvent("secure-storage-load-failed"));
  EXPECT_TRUE(bridge->callsOf("permissionStatus").empty());

  // While another operation runs, a retry does nothing.
  store->clearFaults();
  // Left incomplete, this keeps the controller busy for as long as the test needs.
  Completer<void> running;
  auto busy = controller->runBusy([&running] { return running.future(); });
  loop.runUntilIdle();
  // The store works again by now, so the flag that stays set shows that the retry was turned away
  // for being busy.
  loop.resultOf(controller->retrySecureStorage());
  EXPECT_TRUE(state().secureStorageUnavailable);
  running.complete();
  loop.resultOf(busy);

  // With busy free again the same call goes through and also catches up on the permission check
  // that the failed start-up skipped.
  loop.resultOf(controller->retrySecureStorage());
  EXPECT_FALSE(state().secureStorageUnavailable);
  EXPECT_FALSE(state().error.has_value());
  EXPECT_EQ(state().permissions.screenRecording, HostPermissionState::granted);
  EXPECT_FALSE(state().busy);
}

TEST(HostControllerSecureState, UnusableStoredPairingsAreDeleted) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    // True when start-up is expected to remove the stored credential, and the rotation journal
    // along with it.
    bool deleted;
  };
  // Text that cannot be parsed, an empty object and an account-model credential are removed. Valid
  // JSON of another shape and an older-model credential are ignored but kept.
  const Case cases[] = {
      {"nothing stored", std::nullopt, false},
      {"not JSON", "{garbage", true},
      {"JSON but not an object", "[1, 2]", false},
      {"object that is no credential", "{}", true},
      {"account-model credential", storedCredential("account-v1"), true},
      {"older-model credential", storedCredential("legacy-v1"), false},
  };
  for (const auto& c : cases) {
    ControllerRig rig;
    if (c.stored) rig.store->seed(kHostKeychainService, kPairingCredentialKey, *c.stored);
    // Seeded in every row, so the rows that keep the credential also prove that the journal is
    // left alone.
    rig.store->seed(kHostKeychainService, kPairingRotationJournalKey, "journal");
    rig.initialize();
    // Expected to remain if it was there and is not to be deleted: "[1, 2]" gives true, "{garbage"
    // gives false, and the row with nothing stored gives false because there was nothing to keep.
    EXPECT_EQ(rig.store->peek(kHostKeychainService, kPairingCredentialKey).has_value(), c.stored && !c.deleted)
        << c.name;
    EXPECT_EQ(rig.store->peek(kHostKeychainService, kPairingRotationJournalKey).has_value(), !c.deleted) << c.name;
    // Holds for the kept rows too: a credential that stays in the keychain is still not taken up
    // as the current pairing.
    EXPECT_FALSE(rig.state().pairing.has_value()) << c.name;
    EXPECT_FALSE(rig.state().error.has_value()) << c.name;
    EXPECT_TRUE(rig.state().initialized) << c.name;
  }
}

TEST_F(HostControllerTest, ADisposeDuringTheKeychainLoadEndsTheStartUp) {
  FakeSecureStore::Fault hang;
  hang.hang = true;
  store->setFault(SecureStoreOperation::get, hang);
  auto started = controller->initialize();
  // Three seconds is well inside the twelve-second limit, so the dispose comes while the keychain
  // read is still pending.
  loop.advance(std::chrono::seconds(3));
  const int before = notifications;
  controller->dispose();
  // Brings the total to 13 seconds, past the point where the time-out would have fallen. The
  // start-up must end without going on to permissions or sources.
  loop.advance(std::chrono::seconds(10));
  ASSERT_TRUE(started.isDone());
  EXPECT_FALSE(state().initialized);
  EXPECT_TRUE(bridge->callsOf("permissionStatus").empty());
  EXPECT_TRUE(bridge->callsOf("listSources").empty());
  // Compared with the count taken just before the dispose, so neither the dispose nor the
  // abandoned start-up may notify.
  EXPECT_EQ(notifications, before);

  // Events after dispose change nothing and notify nobody.
  bridge->emitStatus(Value(ValueMap{{"available", Value(false)}, {"reason", Value("screen-locked")}}));
  path->set({"none"});
  loop.advance(std::chrono::seconds(1));
  EXPECT_TRUE(state().networkOnline);
  EXPECT_TRUE(state().systemStatus.available);
  EXPECT_EQ(notifications, before);
}

TEST_F(HostControllerTest, ASecondBusyOperationIsDroppedNotQueued) {
  initialize();
  Completer<void> first;
  int secondRuns = 0;
  auto running = controller->runBusy([&first] { return first.future(); });
  loop.runUntilIdle();
  EXPECT_TRUE(state().busy);
  auto second = controller->runBusy([&secondRuns] {
    ++secondRuns;
    return makeReadyFuture();
  });
  loop.runUntilIdle();
  // Finished while the first operation still runs, which tells dropping from queuing: a queued
  // call would still be waiting here.
  EXPECT_TRUE(second.isDone());
  first.complete();
  loop.resultOf(running);
  // Checked after the first operation has ended, when a queued call would have had its turn.
  EXPECT_EQ(secondRuns, 0);
  EXPECT_FALSE(state().busy);
}

TEST_F(HostControllerTest, AStopDuringBusyRunsInTheEpilogueBeforeWaitersResume) {
  initialize();
  Completer<void> operation;
  auto running = controller->runBusy([&operation] { return operation.future(); });
  loop.runUntilIdle();
  // The call returns although the operation is still running; it leaves its wish in the two flags
  // checked next instead of stopping at once.
  loop.resultOf(controller->stopHosting(true));
  EXPECT_TRUE(state().stopRequested);
  EXPECT_TRUE(state().disableRemoteAccessOnStop);
  EXPECT_EQ(controller->menuBarSnapshot().phase, HostMenuBarPhase::idle);

  std::vector<std::string> order;
  controller->addListener([&] {
    // Notifications sent while the operation or the deferred stop is unfinished are left out, so
    // the list shows when listeners first see both done.
    if (!state().busy && !state().stopRequested) order.push_back("notified idle");
  });
  auto waiting = controller->waitForCurrentBusyOperation();
  waiting.onComplete([&] { order.push_back("waiter resumed"); });
  operation.complete();
  loop.resultOf(running);
  EXPECT_FALSE(state().stopRequested);
  EXPECT_FALSE(state().disableRemoteAccessOnStop);
  ASSERT_FALSE(order.empty());
  // Listeners see the idle state first and the waiter resumes last. Code that waits for the
  // operation can thus rely on the deferred stop being over.
  EXPECT_EQ(order.front(), "notified idle");
  EXPECT_EQ(order.back(), "waiter resumed");
}

TEST_F(HostControllerTest, BusyFailuresBecomeTextsUnlessClaimedAndBusyIsAlwaysReleased) {
  initialize();
  // The operation fails before it returns a future.
  loop.resultOf(controller->runBusy([]() -> Future<void> { throw PlatformException("x", "The window is gone."); }));
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(state().error, "The window is gone.");

  // Empties the error, so the next check cannot be met or spoiled by the text of the first
  // failure.
  controller->clearError();
  // An interrupted capture is an expected way for an operation to end, so it leaves no text for
  // the user.
  loop.resultOf(controller->runBusy([]() -> Future<void> { throw CaptureInterrupted{}; }));
  EXPECT_FALSE(state().error.has_value());

  bool claimed = false;
  // The handler returns the value it assigns, true, which claims the failure and keeps the
  // controller from turning it into a text.
  loop.resultOf(controller->runBusy([]() -> Future<void> { throw StateError("claimed"); },
                                    [&claimed](std::exception_ptr) { return claimed = true; }));
  EXPECT_TRUE(claimed);
  EXPECT_FALSE(state().error.has_value());
  EXPECT_FALSE(state().busy);
}

TEST_F(HostControllerTest, ARetryThatDefersAStopRunsItWhenItEnds) {
  FakeSecureStore::Fault hang;
  hang.hang = true;
  store->setFault(SecureStoreOperation::get, hang);
  auto started = controller->initialize();
  loop.advance(std::chrono::seconds(12));
  ASSERT_TRUE(state().secureStorageUnavailable);

  // The fault is still set, so this retry hangs in the keychain as the start-up did and holds busy
  // while the stop is asked for.
  auto retry = controller->retrySecureStorage();
  loop.runUntilIdle();
  ASSERT_TRUE(state().busy);
  loop.resultOf(controller->stopHosting(true));
  EXPECT_TRUE(state().stopRequested);
  // New calls work from here on, and the next line lets the one already hanging go.
  store->clearFaults();
  store->releaseHung();
  loop.advance(std::chrono::seconds(12));
  ASSERT_TRUE(retry.isDone());
  EXPECT_FALSE(state().busy);
  // The retry has to carry out the deferred stop as runBusy() does; otherwise the request would
  // stay set with nothing left to act on it.
  EXPECT_FALSE(state().stopRequested);
}

TEST_F(HostControllerTest, TheMenuBarIsSentOnlyWhenItChangesAndAgainAfterAFailedSend) {
  initialize();
  // Taken as a baseline, because the number of sends during start-up is not what this test fixes.
  const auto sent = menuSends();
  EXPECT_GE(sent, 1u);
  // There is no change to show, but the call still gives the controller an occasion to send, which
  // it must not use.
  controller->clearNotice();
  loop.runUntilIdle();
  EXPECT_EQ(menuSends(), sent);

  shell->fail("updateMenuBar", "menu_failed");
  bridge->emitStatus(Value(ValueMap{{"available", Value(false)}, {"reason", Value("screen-locked")}}));
  loop.runUntilIdle();
  // The fake counts the attempt although it fails, so the lock adds exactly one.
  EXPECT_EQ(menuSends(), sent + 1);
  EXPECT_FALSE(controller->menuBarSnapshot().canStartRemoteAccess);

  shell->answer("updateMenuBar", Value());
  controller->clearNotice();  // nothing changed, but the last send failed
  loop.runUntilIdle();
  // The menu must be remembered as sent only after a send succeeds. Had the failed one been
  // remembered, this unchanged menu would not go out and the count would stay at sent + 1.
  EXPECT_EQ(menuSends(), sent + 2);
  controller->clearNotice();
  loop.runUntilIdle();
  // The repeat succeeded, so the same menu is now known to be delivered and is not sent a third
  // time.
  EXPECT_EQ(menuSends(), sent + 2);
  EXPECT_EQ(shell->callsOf("updateMenuBar").back().arguments.asMap().get("phase"), Value("idle"));
}

TEST_F(HostControllerTest, NetworkPathChangesAreTrackedAndRecorded) {
  initialize();
  path->set({"none"});
  loop.advance(std::chrono::seconds(1));
  EXPECT_FALSE(state().networkOnline);
  EXPECT_TRUE(recordedEvent("network-path-change"));
  // Being offline is enough to withdraw the offer to start, though the computer and its
  // permissions are in order.
  EXPECT_FALSE(controller->canStartRemoteAccessFromMenuBar());
  path->set({"ethernet"});
  loop.advance(std::chrono::seconds(1));
  EXPECT_TRUE(state().networkOnline);
}

TEST(HostControllerLoginItem, ChangesAndTheirFailureTexts) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeNativeShellChannel&)> arrange;
    HostLaunchAtLoginState state;
    std::optional<std::string> error;
  };
  // The third row has no native handler and gives unavailable. When the handler exists but fails,
  // the outcome follows the state the system reports: the last row keeps the rig's answer,
  // disabled, and gets an error text.
  const Case cases[] = {
      {"enabled", [](auto& s) { s.answer("setLaunchAtLogin", Value("enabled")); }, HostLaunchAtLoginState::enabled,
       std::nullopt},
      {"not found", [](auto& s) { s.answer("setLaunchAtLogin", Value("not-found")); },
       HostLaunchAtLoginState::notFound,
       "Automatic startup could not be enabled. Review your desktop's startup applications and try again."},
      {"no native side", [](auto& s) { s.failMissing("setLaunchAtLogin"); }, HostLaunchAtLoginState::unavailable,
       "Automatic startup is unavailable in this build."},
      {"needs approval",
       [](auto& s) {
         s.fail("setLaunchAtLogin", "login_item_failed");
         // The change failed, yet the reported state is that approval is still needed. That state
         // is shown in place of an error.
         s.answer("launchAtLoginState", Value("requires-approval"));
       },
       HostLaunchAtLoginState::requiresApproval, std::nullopt},
      {"refused", [](auto& s) { s.fail("setLaunchAtLogin", "login_item_failed"); }, HostLaunchAtLoginState::disabled,
       "Automatic startup could not be changed. Review your desktop's startup applications and try again."},
  };
  for (const auto& c : cases) {
    ControllerRig rig;
    rig.initialize();
    // Arranged after start-up, so the answers affect the change under test and not the state read
    // by initialize().
    c.arrange(*rig.shell);
    rig.loop.resultOf(rig.controller->setLaunchAtLogin(true));
    EXPECT_EQ(rig.state().launchAtLoginState, c.state) << c.name;
    EXPECT_EQ(rig.state().error, c.error) << c.name;
    EXPECT_FALSE(rig.state().launchAtLoginUpdating) << c.name;
  }
}

TEST_F(HostControllerTest, PermissionRequestsAndRefreshes) {
  // Set before start-up, which is why no sources are listed at first: there is no access to the
  // screen yet.
  bridge->answer("permissionStatus",
                 Value(ValueMap{{"screenRecording", Value("denied")}, {"accessibility", Value("granted")}}));
  initialize();
  EXPECT_TRUE(bridge->callsOf("listSources").empty());

  loop.resultOf(controller->requestScreenRecording());
  // The request leads to the settings, and since access is still denied afterwards the error text
  // appears as well.
  EXPECT_EQ(bridge->callsOf("openScreenRecordingSettings").size(), 1u);
  EXPECT_EQ(state().error,
            "The screen could not be captured. Start Orvane in an X11 session that can read its display.");

  bridge->answer("permissionStatus", kGranted);
  // Coming back to the app reads the permissions again; now that they are granted, the sources are
  // listed and the old error goes away.
  loop.resultOf(controller->refreshAfterAppResume());
  EXPECT_EQ(bridge->callsOf("listSources").size(), 1u);
  EXPECT_FALSE(state().error.has_value());

  // Losing input access alone ends control but not viewing, and input still held for the remote
  // side has to be released.
  bridge->answer("permissionStatus",
                 Value(ValueMap{{"screenRecording", Value("granted")}, {"accessibility", Value("denied")}}));
  loop.resultOf(controller->refreshPermissions());
  EXPECT_EQ(state().notice, "Remote control became unavailable. Viewing continues.");
  EXPECT_TRUE(recordedEvent("accessibility-revoked"));
  EXPECT_EQ(bridge->callsOf("releaseRemoteInput").size(), 1u);

  bridge->fail("permissionStatus", "permission_failed");
  loop.resultOf(controller->refreshPermissions());
  EXPECT_EQ(state().error, "Could not verify screen capture and input access.");
  // After a failed check the earlier grants can no longer be relied on, so the snapshot falls back
  // to its default values.
  EXPECT_EQ(state().permissions, HostPermissionSnapshot{});
  EXPECT_TRUE(recordedEvent("permission-verification-failed"));
}

TEST_F(HostControllerTest, AnApplicationOpenBlocksRemoteControlWhileItRuns) {
  initialize();
  // The open waits for this answer, which holds it midway while the test looks at the state.
  bridge->hold("permissionStatus");
  bridge->answer("listApplications", Value(ValueList{Value(ValueMap{
                                         {"bundleId", Value("org.example.notes")},
                                         {"name", Value("Notes")},
                                         {"isRunning", Value(true)}})}));
  const auto generation = state().sourceSnapshotGeneration;
  auto opened = controller->openApplicationForPhone("org.example.notes", [] { return std::nullopt; });
  loop.runUntilIdle();
  EXPECT_TRUE(state().openingApplication);
  // Starting the open raises the generation by one, before any result is in.
  EXPECT_EQ(state().sourceSnapshotGeneration, generation + 1);
  // The flag for a running open reaches the conditions for remote control, which must report it as
  // blocked until the open ends.
  EXPECT_EQ(controlAvailability(controller->controlConditions()),
            protocol::RemoteControlAvailability::blockedByHostOperation());
  bridge->completeHeld("permissionStatus", kGranted);
  // No value comes back here, and the flag is already down when the future completes.
  EXPECT_EQ(loop.resultOf(opened), std::nullopt);
  EXPECT_FALSE(state().openingApplication);
  EXPECT_EQ(bridge->callsOf("openApplication").size(), 1u);
}

TEST_F(HostControllerTest, AShortLivedNameLookupLeavesStopSharingWithTheController) {
  initialize();
  shell->answer("deviceDisplayName", Value("Studio"));
  // The lookup uses the same messenger as the running controller, so it could disturb the handler
  // the controller has registered there.
  EXPECT_EQ(loop.resultOf(computerDisplayName(library, [] { return std::nullopt; })), "Studio");
  shell->answer("deviceDisplayName", Value(" "));
  EXPECT_EQ(loop.resultOf(computerDisplayName(library, [] { return std::string("10.1.2.3"); })), "Computer");
  // The controller's handler still answers the menu and the hot key.
  EXPECT_NO_THROW(loop.resultOf(shell->callLibrary("stopSharing")));
  // A method the controller does not handle is still refused, so the call above succeeded because
  // stopSharing really has a handler.
  EXPECT_THROW(loop.resultOf(shell->callLibrary("openWindow")), MissingPluginException);
}

}  // namespace
}  // namespace orvane::host
