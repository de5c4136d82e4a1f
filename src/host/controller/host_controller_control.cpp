// The controller's side of remote-control dispatch: what one control message
// of a session may see and do, bound to that session and its generation.
#include "core/async/spawn.h"
#include "host/controller/host_controller.h"
#include "host/dispatch/control_dispatch.h"
#include "host/dispatch/control_ack_reasons.h"
#include "host/dispatch/remote_input_injection.h"

namespace orvane::host {

// One control message's view of the controller, bound to the session and
// session generation it arrived for.
class ControllerDispatchHost final : public ControlDispatchHost {
 public:
  ControllerDispatchHost(std::shared_ptr<HostController> controller, std::shared_ptr<session::WebRtcSession> session,
                         std::int64_t generation)
      : controller_(std::move(controller)), session_(std::move(session)), generation_(generation) {}

  bool sessionCurrent() const override { return controller_->sessionCurrent(session_, generation_); }
  bool acceptSequence(const protocol::ControlMessage& message) override {
    return controller_->sequenceGate_.accept(message);
  }
  bool systemUsable() const override { return controller_->state_.systemUsable(); }
  bool remoteControlAvailable() const override { return controller_->remoteControlAvailable(); }
  bool screenRecordingGranted() const override {
    return controller_->state_.permissions.screenRecording == HostPermissionState::granted;
  }
  bool hasSession() const override { return controller_->session_ != nullptr; }
  std::vector<HostSource> sources() const override { return controller_->state_.sources; }
  std::optional<protocol::RemoteSource> selectedSource() const override {
    const auto& selected = controller_->state_.selectedSource;
    if (!selected) return std::nullopt;
    return selected->source;
  }
  bool captureActive() const override { return controller_->captureActive(); }
  Future<void> refreshSources() override { return controller_->refreshSources(); }
  void sendWindowThumbnails(std::vector<HostSource> windows) override {
    spawn(HostController::sendRequestedWindowThumbnails(controller_, session_, std::move(windows)),
          [](std::exception_ptr) {});
  }
  Future<void> selectSource(HostSource source) override {
    return HostController::selectSourceSteps(controller_, std::move(source), generation_, session_);
  }
  Future<std::optional<std::string>> openApplication(std::string bundleId) override {
    return HostController::openApplicationFromPhone(controller_, std::move(bundleId), session_, generation_);
  }
  Future<InjectionOutcome> inject(const protocol::ControlMessage& message, std::string sourceId) override {
    std::weak_ptr<HostController> weak = controller_;
    return injectRemoteInput(controller_->bridge_, std::move(sourceId), message, [weak] {
      auto controller = weak.lock();
      return controller ? controller->state_.systemStatusGeneration : std::int64_t{0};
    });
  }
  Future<void> applySystemStatus(HostSystemStatus status) override {
    return HostController::handleSystemStatusSteps(controller_, status);
  }
  Future<void> releaseRemoteInput() override { return controller_->releaseRemoteInputBestEffort(); }
  void showError(std::string text) override {
    controller_->state_.error = std::move(text);
    controller_->notify();
  }

 private:
  std::shared_ptr<HostController> controller_;
  std::shared_ptr<session::WebRtcSession> session_;
  std::int64_t generation_;
};

bool HostController::sessionCurrent(const std::shared_ptr<session::WebRtcSession>& session,
                                    std::int64_t generation) const {
  return !state_.disposed && !state_.inAccountStandby && !state_.standbyLocked && session_ == session &&
         state_.sessionGeneration == generation;
}

// Asked again after every step of the open, so that an open still waiting
// on the bridge never reaches it once hosting stopped, the control channel
// closed, the network went away or a host operation began. It ignores
// openingApplication, which is set for the whole open.
std::optional<std::string> HostController::applicationOpenBlockReason(
    const std::shared_ptr<session::WebRtcSession>& session, std::int64_t generation) const {
  if (!state_.systemUsable()) return std::string(ack_reason::kSystemUnavailable);
  if (!sessionCurrent(session, generation)) return std::string(ack_reason::kRemoteControlPaused);
  const bool permitted = state_.networkOnline && state_.dataChannelReady &&
                         state_.sessionStatus.phase == session::SessionPhase::connected && !state_.busy &&
                         !state_.stopRequested &&
                         state_.permissions.screenRecording == HostPermissionState::granted &&
                         state_.permissions.accessibility == HostPermissionState::granted;
  if (permitted) return std::nullopt;
  return std::string(ack_reason::kRemoteControlPaused);
}

Future<protocol::ControlAcknowledgement> HostController::handleControl(std::shared_ptr<session::WebRtcSession> session,
                                                                      std::int64_t generation,
                                                                      protocol::ControlMessage message) {
  auto host = std::make_shared<ControllerDispatchHost>(shared_from_this(), std::move(session), generation);
  return dispatchControl(std::move(host), std::move(message));
}

// The phone's open: the launcher with the availability of the session it
// came from, then a refresh of the sources that a later one supersedes.
Future<std::optional<std::string>> HostController::openApplicationFromPhone(
    Self self, std::string bundleId, std::shared_ptr<session::WebRtcSession> session, std::int64_t generation) {
  std::weak_ptr<HostController> weak = self;
  // Named, not temporaries of the awaited call: the compiler destroys such
  // temporaries twice, and this one holds the session.
  HostApplicationLauncher::BlockReason blockReason = [weak, session, generation]() -> std::optional<std::string> {
    auto controller = weak.lock();
    if (!controller) return std::string(ack_reason::kRemoteControlPaused);
    return controller->applicationOpenBlockReason(session, generation);
  };
  auto opening = self->openApplicationForPhone(std::move(bundleId), std::move(blockReason));
  auto reason = co_await opening;
  if (!reason) spawn(refreshSourcesAfterApplicationOpen(self, session, generation), [](std::exception_ptr) {});
  co_return reason;
}

}  // namespace orvane::host
