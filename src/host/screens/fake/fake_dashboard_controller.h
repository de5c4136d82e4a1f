// A controller whose state the test writes and whose operations it records;
// startHosting can be held to watch the screen while a start runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "host/screens/host_dashboard_controller.h"

namespace orvane::host::testing {

// Gives tests a public way to fire the listeners that the dashboard registers.
class TestNotifier final : public ui::ChangeNotifier {
 public:
  void notify() { notifyListeners(); }
};

// None of the operations touches fields, so a test has to write the state that a real operation
// would lead to. An operation that returns a future finishes at once, except startHosting while
// holdStart is set.
class FakeDashboardController final : public HostDashboardController {
 public:
  // Changes the state and notifies, as the controller does.
  template <typename F>
  void update(F&& change) {
    // The change has to come before the notification, since listeners read state() when they are
    // told.
    change(fields);
    notifier->notify();
  }

  std::shared_ptr<ui::Listenable> listenable() override { return notifier; }
  // A reference to the live fields: a value written directly is seen at the next read, but nothing
  // rebuilds until a notification or a new pump.
  const HostControllerState& state() const override { return fields; }
  bool captureActive() const override { return capturing; }
  // Fixed texts, whatever the state says; whether they appear is decided by the screen through
  // systemUsable().
  std::string systemSafetyTitle() const override { return "Computer is locked"; }
  std::string systemSafetyDescription() const override { return "Remote access resumes when it is unlocked."; }
  std::optional<session::RoomTicket> activeTicket() const override { return ticket; }
  std::optional<std::string> pairingUri() const override { return uri; }
  std::string pairedClientName() const override { return "Pixel"; }
  std::string pairedClientLabel() const override { return "Pixel"; }

  Future<void> initialize() override { return called("initialize"); }
  void dispose() override { calls.push_back("dispose"); }
  // The call is recorded whether or not the start is held. A held start stays pending until the
  // test calls complete() or completeError() on start.
  Future<void> startHosting() override {
    calls.push_back("startHosting");
    if (!holdStart) return makeReadyFuture();
    // Replaces the completer of an earlier held start, so a test has to finish one start before it
    // triggers the next.
    start.emplace();
    return start->future();
  }
  Future<void> stopRemoteAccessFromThisMac() override { return called("stopRemoteAccessFromThisMac"); }
  Future<void> resumeEnabledRemoteAccess() override { return called("resumeEnabledRemoteAccess"); }
  Future<void> restartRemoteAccess() override { return called("restartRemoteAccess"); }
  Future<void> setLaunchAtLogin(bool enabled) override {
    // The argument becomes part of the recorded name, so a test can tell which way the switch
    // went.
    return called(enabled ? "setLaunchAtLogin(true)" : "setLaunchAtLogin(false)");
  }
  Future<void> openLoginItemsSettings() override { return called("openLoginItemsSettings"); }
  Future<void> requestScreenRecording() override { return called("requestScreenRecording"); }
  Future<void> requestAccessibility() override { return called("requestAccessibility"); }
  Future<void> refreshAfterAppResume() override { return called("refreshAfterAppResume"); }
  Future<void> refreshLaunchAtLoginState() override { return called("refreshLaunchAtLoginState"); }
  Future<void> refreshNetworkPath() override { return called("refreshNetworkPath"); }
  Future<void> confirmPendingPairing() override { return called("confirmPendingPairing"); }
  Future<void> rejectPendingPairing() override { return called("rejectPendingPairing"); }
  Future<void> forgetPairedClient() override { return called("forgetPairedClient"); }
  void clearNotice() override { calls.push_back("clearNotice"); }
  void clearSourceUnavailable() override { calls.push_back("clearSourceUnavailable"); }
  void clearError() override { calls.push_back("clearError"); }
  Future<void> retrySecureStorage() override { return called("retrySecureStorage"); }

  std::shared_ptr<TestNotifier> notifier = std::make_shared<TestNotifier>();
  HostControllerState fields;
  bool capturing = false;
  std::optional<session::RoomTicket> ticket;
  std::optional<std::string> uri;
  bool holdStart = false;
  // Empty until startHosting runs with holdStart set; dereference it after that call, not before.
  std::optional<Completer<void>> start;
  // Operations in the order they were called. It grows for the whole life of the fake, so a test
  // that compares the full list in a loop clears it first.
  std::vector<std::string> calls;

 private:
  Future<void> called(std::string name) {
    calls.push_back(std::move(name));
    return makeReadyFuture();
  }
};

}  // namespace orvane::host::testing
