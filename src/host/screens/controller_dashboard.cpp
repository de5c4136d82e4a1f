#include "host/screens/controller_dashboard.h"

#include "core/errors.h"
#include "session/environment/device_display_name.h"

namespace orvane::host {

namespace {

Future<void> unavailable(std::string operation) {
  throw StateError(operation + " is not available in this build");
  co_return;
}

// A template so that an operation the controller does not offer yet is
// never instantiated.
template <typename C>
class ControllerDashboard final : public HostDashboardController {
 public:
  ControllerDashboard(std::shared_ptr<C> controller, std::shared_ptr<session::DesktopCaptureController> capture)
      : c_(std::move(controller)), capture_(std::move(capture)) {}

  std::shared_ptr<ui::Listenable> listenable() override { return c_; }
  const HostControllerState& state() const override { return c_->state(); }
  bool captureActive() const override { return capture_ && capture_->activeStream() != nullptr; }
  std::string systemSafetyTitle() const override { return c_->systemSafetyTitle(); }
  std::string systemSafetyDescription() const override { return c_->systemSafetyDescription(); }

  std::optional<session::RoomTicket> activeTicket() const override {
    if constexpr (requires(C& c) { c.activeTicket(); }) {
      return c_->activeTicket();
    } else {
      return std::nullopt;
    }
  }
  std::optional<std::string> pairingUri() const override {
    if constexpr (requires(C& c) { c.pairingUri(); }) {
      return c_->pairingUri();
    } else {
      return std::nullopt;
    }
  }
  std::string pairedClientName() const override { return c_->pairedClientName(); }
  std::string pairedClientLabel() const override {
    if constexpr (requires(C& c) { c.pairedClientLabel(); }) {
      return c_->pairedClientLabel();
    } else {
      const auto& state = c_->state();
      const auto& credential = state.pairing ? state.pairing : state.pendingPairing;
      return session::resolveDeviceDisplayName(credential ? credential->peerDeviceName() : std::nullopt,
                                               "Your phone");
    }
  }

  Future<void> initialize() override { return c_->initialize(); }
  void dispose() override { c_->dispose(); }

  Future<void> startHosting() override {
    if constexpr (requires(C& c) { c.startHosting(); }) {
      return c_->startHosting();
    } else {
      return unavailable("Starting remote access");
    }
  }
  Future<void> stopRemoteAccessFromThisMac() override { return c_->stopRemoteAccessFromThisMac(); }
  Future<void> resumeEnabledRemoteAccess() override {
    if constexpr (requires(C& c) { c.resumeEnabledRemoteAccess(); }) {
      return c_->resumeEnabledRemoteAccess();
    } else {
      return unavailable("Resuming remote access");
    }
  }
  Future<void> restartRemoteAccess() override {
    if constexpr (requires(C& c) { c.restartRemoteAccess(); }) {
      return c_->restartRemoteAccess();
    } else {
      return unavailable("Restarting remote access");
    }
  }

  Future<void> setLaunchAtLogin(bool enabled) override { return c_->setLaunchAtLogin(enabled); }
  Future<void> openLoginItemsSettings() override { return c_->openLoginItemsSettings(); }
  Future<void> requestScreenRecording() override { return c_->requestScreenRecording(); }
  Future<void> requestAccessibility() override { return c_->requestAccessibility(); }
  Future<void> refreshAfterAppResume() override { return c_->refreshAfterAppResume(); }
  Future<void> refreshLaunchAtLoginState() override { return c_->refreshLaunchAtLoginState(); }
  Future<void> refreshNetworkPath() override { return c_->refreshNetworkPath(); }

  Future<void> confirmPendingPairing() override {
    if constexpr (requires(C& c) { c.confirmPendingPairing(); }) {
      return c_->confirmPendingPairing();
    } else {
      return unavailable("Approving a phone");
    }
  }
  Future<void> rejectPendingPairing() override {
    if constexpr (requires(C& c) { c.rejectPendingPairing(); }) {
      return c_->rejectPendingPairing();
    } else {
      return unavailable("Rejecting a phone");
    }
  }
  Future<void> forgetPairedClient() override {
    if constexpr (requires(C& c) { c.forgetPairedClient(); }) {
      return c_->forgetPairedClient();
    } else {
      return unavailable("Forgetting the phone");
    }
  }

  void clearNotice() override { c_->clearNotice(); }
  void clearSourceUnavailable() override { c_->clearSourceUnavailable(); }
  void clearError() override { c_->clearError(); }
  Future<void> retrySecureStorage() override { return c_->retrySecureStorage(); }

 private:
  std::shared_ptr<C> c_;
  std::shared_ptr<session::DesktopCaptureController> capture_;
};

}  // namespace

std::shared_ptr<HostDashboardController> dashboardControllerFor(
    std::shared_ptr<HostController> controller, std::shared_ptr<session::DesktopCaptureController> capture) {
  return std::make_shared<ControllerDashboard<HostController>>(std::move(controller), std::move(capture));
}

}  // namespace orvane::host
