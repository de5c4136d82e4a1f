/*
 * Drives the screen on a fake loop with a controller double whose initialisation ends only when a
 * test completes it. HeldInitialization logs "initialize" in the inner fake's call list and
 * forwards the other asynchronous operations and dispose there, so one list shows the order of
 * calls. The service callbacks write to created, records and flushes in the fixture, which outlast
 * the pumped screens. Tests take the screen away by pumping an empty widget.
 */
#include "host/screens/host_screen.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "host/screens/fake/fake_dashboard_controller.h"
#include "ui/testing/tester.h"
#include "ui/widgets/layout.h"

namespace orvane::host {
namespace {

using testing::FakeDashboardController;

// A controller whose initialisation the test finishes.
class HeldInitialization final : public HostDashboardController {
 public:
  explicit HeldInitialization(std::shared_ptr<FakeDashboardController> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<ui::Listenable> listenable() override { return inner_->listenable(); }
  const HostControllerState& state() const override { return inner_->state(); }
  // This query and the ones down to pairedClientLabel give fixed answers, so settings made on the
  // inner fake do not show through them.
  bool captureActive() const override { return false; }
  std::string systemSafetyTitle() const override { return {}; }
  std::string systemSafetyDescription() const override { return {}; }
  std::optional<session::RoomTicket> activeTicket() const override { return std::nullopt; }
  std::optional<std::string> pairingUri() const override { return std::nullopt; }
  std::string pairedClientName() const override { return {}; }
  std::string pairedClientLabel() const override { return {}; }
  // The call is logged at once, but the future stays pending, which keeps the screen's start
  // suspended at its first await until the test completes it.
  Future<void> initialize() override {
    inner_->calls.push_back("initialize");
    return initialization.future();
  }
  void dispose() override { inner_->dispose(); }
  Future<void> startHosting() override { return inner_->startHosting(); }
  Future<void> stopRemoteAccessFromThisMac() override { return inner_->stopRemoteAccessFromThisMac(); }
  Future<void> resumeEnabledRemoteAccess() override { return inner_->resumeEnabledRemoteAccess(); }
  Future<void> restartRemoteAccess() override { return inner_->restartRemoteAccess(); }
  Future<void> setLaunchAtLogin(bool enabled) override { return inner_->setLaunchAtLogin(enabled); }
  Future<void> openLoginItemsSettings() override { return inner_->openLoginItemsSettings(); }
  Future<void> requestScreenRecording() override { return inner_->requestScreenRecording(); }
  Future<void> requestAccessibility() override { return inner_->requestAccessibility(); }
  Future<void> refreshAfterAppResume() override { return inner_->refreshAfterAppResume(); }
  Future<void> refreshLaunchAtLoginState() override { return inner_->refreshLaunchAtLoginState(); }
  Future<void> refreshNetworkPath() override { return inner_->refreshNetworkPath(); }
  Future<void> confirmPendingPairing() override { return inner_->confirmPendingPairing(); }
  Future<void> rejectPendingPairing() override { return inner_->rejectPendingPairing(); }
  Future<void> forgetPairedClient() override { return inner_->forgetPairedClient(); }
  // The three clear methods do nothing and leave no entry in the call list.
  void clearNotice() override {}
  void clearSourceUnavailable() override {}
  void clearError() override {}
  Future<void> retrySecureStorage() override { return inner_->retrySecureStorage(); }

  // Public so that tests can complete it or put a new one in its place; one completer stands for
  // one initialisation.
  Completer<void> initialization;

 private:
  std::shared_ptr<FakeDashboardController> inner_;
};

class HostScreenTest : public ::testing::Test {
 protected:
  // A start still waiting for the initialisation holds the screen's state.
  ~HostScreenTest() override {
    // Some tests have completed it by now, hence the check.
    if (!held->initialization.isCompleted()) held->initialization.complete();
    // Runs the resumed start to its end, so it releases the state while the fixture's members
    // still exist; they are destroyed only after this body.
    loop.runUntilIdle();
  }
  // Only remoteEnabled and the id "device-1" matter to these tests. Generating the identity is
  // asynchronous, so the loop has to produce its result before the session can be built.
  std::shared_ptr<const account_ui::AccountDeviceSession> session(bool remoteEnabled) {
    auto identity = loop.resultOf(session::DeviceIdentity::generate());
    account_api::AccountDevice device;
    device.remoteEnabled = remoteEnabled;
    auto s = std::make_shared<account_ui::AccountDeviceSession>(account_ui::AccountDeviceSession{
        .account = {},
        .device = std::move(device),
        .identity = account_ui::InstalledDeviceIdentity{"device-1", std::move(identity)},
        .listDevices = {},
        .revokeOtherDevice = {},
        .getAccessToken = {},
        .signOutCurrentInstallation = {},
        .deleteAccount = {}});
    return s;
  }
  HostScreenServices services() {
    // Each request gets the same controller, so a second creation shows up only as another id in
    // created.
    return {.createController =
                [this](const account_ui::AccountDeviceSession& s) -> std::shared_ptr<HostDashboardController> {
              created.push_back(s.identity.deviceId);
              return held;
            },
            .recordAppEvent = [this](std::string_view event,
                                     const ValueMap& fields) { records.push_back(std::string(event) + ":" + fields.get("state").asString()); },
            .flushDiagnostics = [this] { ++flushes; }};
  }

  // Declared before tester, which takes a reference to it: members are built in this order and
  // destroyed in reverse.
  FakeLoop loop;
  ui::testing::Tester tester{loop};
  std::shared_ptr<FakeDashboardController> fake = std::make_shared<FakeDashboardController>();
  // Wraps the same fake that the tests read, so calls made on held appear in fake->calls.
  std::shared_ptr<HeldInitialization> held = std::make_shared<HeldInitialization>(fake);
  std::vector<std::string> created;
  std::vector<std::string> records;
  int flushes = 0;
};

TEST_F(HostScreenTest, ResumesRemoteAccessAfterInitialisationOnlyWhenTheDeviceRecordSaysSo) {
  for (bool remoteEnabled : {true, false}) {
    SCOPED_TRACE(remoteEnabled);
    fake->calls.clear();
    // The completer of the previous round is already completed and would let the next initialize
    // finish at once, so each round starts with a new one.
    held->initialization = Completer<void>();
    tester.pumpWidget(ui::make<HostScreen>(session(remoteEnabled), services(), ui::Key(remoteEnabled ? "a" : "b")));
    // Initialisation is still pending here, so even with remoteEnabled true nothing may have been
    // resumed yet.
    EXPECT_EQ(fake->calls, std::vector<std::string>{"initialize"});
    held->initialization.complete();
    tester.pump();
    // Removing the screen after the pump puts "dispose" last: three calls when remoteEnabled is
    // true, two when it is false.
    tester.pumpWidget(ui::empty());
    if (remoteEnabled) {
      EXPECT_EQ(fake->calls, (std::vector<std::string>{"initialize", "resumeEnabledRemoteAccess", "dispose"}));
    } else {
      EXPECT_EQ(fake->calls, (std::vector<std::string>{"initialize", "dispose"}));
    }
  }
}

TEST_F(HostScreenTest, TheControllerIsCreatedOnceAndOutlivesRebuilds) {
  auto s = session(false);
  tester.pumpWidget(ui::make<HostScreen>(s, services()));
  // The same widget type without a distinguishing key updates the existing state, so initState
  // does not run again and created keeps its single entry after three pumps.
  tester.pumpWidget(ui::make<HostScreen>(s, services()));
  tester.pumpWidget(ui::make<HostScreen>(s, services()));
  EXPECT_EQ(created, std::vector<std::string>{"device-1"});
  EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), "dispose"), 0);
}

TEST_F(HostScreenTest, RemovedBeforeInitialisationEndsDisposesAndResumesNothing) {
  tester.pumpWidget(ui::make<HostScreen>(session(true), services()));
  tester.pumpWidget(ui::empty());
  // The session has remoteEnabled true, so only the removal can keep the resume call out of this
  // test's list.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"initialize", "dispose"}));
  held->initialization.complete();
  // start continues here, finds the state no longer mounted and returns; the unchanged list proves
  // it.
  tester.pump();
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"initialize", "dispose"}));
}

TEST_F(HostScreenTest, LifecycleChangesRecordFlushAndRefresh) {
  tester.pumpWidget(ui::make<HostScreen>(session(false), services()));
  held->initialization.complete();
  tester.pump();
  // Drops "initialize", so the later comparison sees only calls caused by lifecycle changes.
  fake->calls.clear();

  tester.setLifecycleState(ui::AppLifecycleState::inactive);
  tester.setLifecycleState(ui::AppLifecycleState::hidden);
  // Two states other than resumed give two flushes and no refresh.
  EXPECT_EQ(flushes, 2);
  EXPECT_TRUE(fake->calls.empty());

  tester.setLifecycleState(ui::AppLifecycleState::resumed);
  // Resuming refreshes but does not flush, so the count stays at 2.
  EXPECT_EQ(flushes, 2);
  // The order is the one in which the screen spawns the three refreshes.
  EXPECT_EQ(fake->calls,
            (std::vector<std::string>{"refreshNetworkPath", "refreshLaunchAtLoginState", "refreshAfterAppResume"}));
  EXPECT_EQ(records, (std::vector<std::string>{"lifecycle:inactive", "lifecycle:hidden", "lifecycle:resumed"}));

  // Once removed, the screen no longer follows the lifecycle.
  tester.pumpWidget(ui::empty());
  tester.setLifecycleState(ui::AppLifecycleState::paused);
  // The paused state arrives after dispose has removed the observer, so the three earlier records
  // and two flushes remain as they were.
  EXPECT_EQ(records.size(), 3u);
  EXPECT_EQ(flushes, 2);
}

}  // namespace
}  // namespace orvane::host
