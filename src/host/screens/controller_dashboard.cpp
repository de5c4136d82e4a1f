/*
 * Adapts the host controller to the interface the dashboard draws from. Calls go straight through,
 * and the futures returned are the controller's own, so results and errors reach the dashboard
 * unchanged. The one answer put together here is whether capture is active, which is read from the
 * capture controller. No state is copied, so there is nothing to keep in step.
 */
#include "host/screens/controller_dashboard.h"

namespace orvane::host {

namespace {

// Hidden in this file: callers get it through dashboardControllerFor and see the interface alone.
class ControllerDashboard final : public HostDashboardController {
 public:
  ControllerDashboard(std::shared_ptr<HostController> controller,
                      std::shared_ptr<session::DesktopCaptureController> capture)
      : c_(std::move(controller)), capture_(std::move(capture)) {}

  // Hands out the controller itself, so listeners are attached to the object that changes and this
  // class has no notifications to pass on.
  std::shared_ptr<ui::Listenable> listenable() override { return c_; }
  // A reference into the controller, not a snapshot: it must not be kept beyond the controller's
  // life.
  const HostControllerState& state() const override { return c_->state(); }
  // Without a capture controller this is false, so a null one is allowed. Otherwise it is asked
  // anew on each call.
  bool captureActive() const override { return capture_ && capture_->activeStream() != nullptr; }
  std::string systemSafetyTitle() const override { return c_->systemSafetyTitle(); }
  std::string systemSafetyDescription() const override { return c_->systemSafetyDescription(); }

  std::optional<session::RoomTicket> activeTicket() const override { return c_->activeTicket(); }
  std::optional<std::string> pairingUri() const override { return c_->pairingUri(); }
  std::string pairedClientName() const override { return c_->pairedClientName(); }
  std::string pairedClientLabel() const override { return c_->pairedClientLabel(); }

  Future<void> initialize() override { return c_->initialize(); }
  // Ends the controller's work but keeps the pointer, so the object itself lives on until its last
  // owner lets go.
  void dispose() override { c_->dispose(); }

  Future<void> startHosting() override { return c_->startHosting(); }
  Future<void> stopRemoteAccessFromThisMac() override { return c_->stopRemoteAccessFromThisMac(); }
  Future<void> resumeEnabledRemoteAccess() override { return c_->resumeEnabledRemoteAccess(); }
  Future<void> restartRemoteAccess() override { return c_->restartRemoteAccess(); }

  Future<void> setLaunchAtLogin(bool enabled) override { return c_->setLaunchAtLogin(enabled); }
  Future<void> openLoginItemsSettings() override { return c_->openLoginItemsSettings(); }
  Future<void> requestScreenRecording() override { return c_->requestScreenRecording(); }
  Future<void> requestAccessibility() override { return c_->requestAccessibility(); }
  Future<void> refreshAfterAppResume() override { return c_->refreshAfterAppResume(); }
  Future<void> refreshLaunchAtLoginState() override { return c_->refreshLaunchAtLoginState(); }
  Future<void> refreshNetworkPath() override { return c_->refreshNetworkPath(); }

  Future<void> confirmPendingPairing() override { return c_->confirmPendingPairing(); }
  Future<void> rejectPendingPairing() override { return c_->rejectPendingPairing(); }
  Future<void> forgetPairedClient() override { return c_->forgetPairedClient(); }

  void clearNotice() override { c_->clearNotice(); }
  void clearSourceUnavailable() override { c_->clearSourceUnavailable(); }
  void clearError() override { c_->clearError(); }
  Future<void> retrySecureStorage() override { return c_->retrySecureStorage(); }

 private:
  // Shared with whoever else holds the controller, and used without a null check, so it must be
  // set.
  std::shared_ptr<HostController> c_;
  // May be null, unlike the controller.
  std::shared_ptr<session::DesktopCaptureController> capture_;
};

}  // namespace

std::shared_ptr<HostDashboardController> dashboardControllerFor(
    std::shared_ptr<HostController> controller, std::shared_ptr<session::DesktopCaptureController> capture) {
  // Both pointers are moved in, so the adapter becomes a co-owner and the caller may drop its own
  // copies.
  return std::make_shared<ControllerDashboard>(std::move(controller), std::move(capture));
}

}  // namespace orvane::host
