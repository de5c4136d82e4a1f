// The first half of hosting's stop and pause, the source snapshot and the
// Mac's availability: what the safety rules and the busy runner rely on. The
// hosting lifecycle completes them with sessions, rooms and pairing.
#include "host/controller/host_controller.h"
#include "host/controller/system_safety_texts.h"

namespace orvane::host {

Future<void> HostController::stopHosting(bool disableRemoteAccess) {
  return stopHostingSteps(shared_from_this(), disableRemoteAccess);
}

// The stop's first half: intent, generations and input. While a busy
// operation runs the rest is deferred to its epilogue.
Future<void> HostController::stopHostingSteps(Self self, bool disableRemoteAccess) {
  if (disableRemoteAccess) {
    self->state_.remoteAccessEnabled = false;
    self->state_.standbyLocked = false;
    self->state_.recoveryDelayIndex = 0;
  }
  ++self->state_.captureGeneration;
  self->state_.dataChannelReady = false;
  co_await self->releaseRemoteInputBestEffort();
  if (self->capture_) co_await self->capture_->stopCapture();
  if (self->state_.busy) {
    self->state_.stopRequested = true;
    self->state_.disableRemoteAccessOnStop = self->state_.disableRemoteAccessOnStop || disableRemoteAccess;
    self->notify();
    co_return;
  }
  self->state_.stopRequested = false;
  self->state_.disableRemoteAccessOnStop = false;
  self->state_.pendingPairing.reset();
  self->state_.bootstrapUsesHostKey = false;
  if (!self->state_.pairing) self->state_.pairingSafetyCode.reset();
  self->state_.ticket.reset();
  self->state_.sessionStatus = session::SessionStatus{};
  self->state_.diagnostics = session::ConnectionDiagnostics::initial();
  self->notify();
}

Future<void> HostController::stopRemoteAccessFromThisMac() { return stopFromThisMacSteps(shared_from_this()); }

Future<void> HostController::stopFromThisMacSteps(Self self) {
  if (!self->captureActive() && !self->session_ && !self->state_.remoteAccessEnabled) co_return;
  co_await stopHostingSteps(self, true);
  if (self->state_.systemStatus.available && !self->state_.systemResuming) {
    self->state_.notice.reset();
    self->notify();
  }
}

Future<void> HostController::refreshSources() { return refreshSourcesSteps(shared_from_this()); }

// The snapshot as the bridge lists it; retention, validation and the phone's
// list build on it.
Future<void> HostController::refreshSourcesSteps(Self self) {
  const std::int64_t generation = ++self->state_.sourceSnapshotGeneration;
  auto sources = co_await self->bridge_->listSources();
  if (self->state_.disposed || generation != self->state_.sourceSnapshotGeneration) co_return;
  self->state_.sources = std::move(sources);
  self->notify();
}

Future<void> HostController::pauseHostingForSystemUnavailable(std::optional<HostSystemBlockReason> reason) {
  return pauseHostingForSystemUnavailableSteps(shared_from_this(), reason);
}

Future<void> HostController::pauseHostingForSystemUnavailableSteps(Self self,
                                                                   std::optional<HostSystemBlockReason> reason) {
  if (self->systemPauseInFlight_) {
    co_await *self->systemPauseInFlight_;
    co_return;
  }
  ++self->state_.captureGeneration;
  const bool intentSurvives = self->state_.remoteAccessEnabled;
  const bool wasSharing = self->captureActive() || (self->session_ && !self->state_.inAccountStandby);
  const bool somethingToStop = self->captureActive() || self->session_ != nullptr;
  self->state_.recoveryDelayIndex = 0;
  if (reason && wasSharing) self->state_.notice = systemStoppedMessage(reason);
  if (!somethingToStop && intentSurvives) co_return;
  auto stop = stopHostingSteps(self, !intentSurvives);
  self->systemPauseInFlight_ = stop;
  std::exception_ptr failure;
  try {
    co_await stop;
  } catch (...) {
    failure = std::current_exception();
  }
  self->systemPauseInFlight_.reset();
  if (failure) std::rethrow_exception(failure);
}

// The Mac's availability as the bridge reports it; the pause on lock and
// sleep and the resume after wake build on this.
void HostController::handleSystemStatus(const HostSystemStatus& status) {
  if (state_.disposed) return;
  if (status != state_.systemStatus) ++state_.systemStatusGeneration;
  state_.systemStatus = status;
  notify();
}

void HostController::handleSystemMonitorFailure() {
  if (state_.disposed) return;
  ++state_.systemStatusGeneration;
  state_.systemResuming = false;
  state_.systemStatus = HostSystemStatus::unavailable(HostSystemBlockReason::unknown);
  notify();
}

}  // namespace orvane::host
