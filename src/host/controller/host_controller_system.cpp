// The Mac's availability: the pause on lock and sleep (keeping the user's
// intent), the checks and the restart after wake, and the failure of the
// monitor that reports it.
#include "host/controller/host_controller.h"
#include "host/controller/host_error_texts.h"
#include "host/controller/host_texts_lifecycle.h"
#include "host/controller/system_safety_texts.h"

namespace orvane::host {

// The coroutine takes the controller as a shared pointer by value, so the object stays alive
// across each wait even if its other owners let go.
Future<void> HostController::pauseHostingForSystemUnavailable(std::optional<HostSystemBlockReason> reason) {
  return pauseHostingForSystemUnavailableSteps(shared_from_this(), reason);
}

Future<void> HostController::pauseHostingForSystemUnavailableSteps(Self self,
                                                                   std::optional<HostSystemBlockReason> reason) {
  // A pause that finds another one running waits for that stop and returns, leaving the counters
  // and the notice as the first pause set them.
  if (self->systemPauseInFlight_) {
    co_await *self->systemPauseInFlight_;
    co_return;
  }
  auto& state = self->state_;
  ++state.captureGeneration;
  // The user's wish is read before the stop and handed on inverted: with remote access on,
  // stopHostingSteps() gets false and the wish is kept for the next wake.
  const bool intentSurvives = state.remoteAccessEnabled;
  // A session that merely waits in account standby does not count as sharing, so locking then
  // shows no stopped text.
  const bool wasSharing = self->captureActive() || (self->session_ && !state.inAccountStandby);
  // This has to be worked out before the timer is cancelled below. A pending recovery with no
  // session and no capture is still something to stop, and after the cancel it would look like
  // nothing.
  const bool somethingToStop = self->captureActive() || self->session_ != nullptr || self->recoveryTimer_.isActive();
  state.recoveryDelayIndex = 0;
  self->recoveryTimer_.cancel();
  self->clearAccountLeaseInMemory();
  // The pause made from wakeSteps() passes no reason and therefore leaves the notice alone.
  if (reason && wasSharing) state.notice = systemStoppedMessage(reason);
  // With nothing hosted and remote access off (at launch, before the screen
  // resumed it) there is nothing to stop, and the account's flag stays as
  // recorded.
  if (!somethingToStop) co_return;
  auto stop = stopHostingSteps(self, !intentSurvives);
  // Published before the wait so that a second pause, or a wake that starts meanwhile, can find
  // this stop and wait for it.
  self->systemPauseInFlight_ = stop;
  std::exception_ptr failure;
  try {
    co_await stop;
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared on success and failure alike, before the rethrow. If it stayed set, the next pause
  // would wait on this finished stop and return without stopping anything.
  self->systemPauseInFlight_.reset();
  if (failure) std::rethrow_exception(failure);
}

Future<void> HostController::handleSystemStatusSteps(Self self, HostSystemStatus status) {
  auto& state = self->state_;
  if (state.disposed) co_return;
  // Both values must be taken before the status is overwritten; afterwards the comparison would
  // find no change and no return from unavailable.
  const bool changed = status != state.systemStatus;
  const bool wasAvailable = state.systemStatus.available;
  if (changed) ++state.systemStatusGeneration;
  state.systemStatus = status;
  if (!status.available) {
    state.systemResuming = false;
    auto pause = pauseHostingForSystemUnavailableSteps(self, status.reason);
    if (changed) self->notify();
    co_await pause;
    co_return;
  }
  // A repeated available status ends here, so only the step from unavailable to available starts
  // the wake checks.
  if (wasAvailable) co_return;
  co_await wakeSteps(self, state.systemStatusGeneration);
}

// The checks after a wake; a newer status (a lock during the wake) makes
// every later step end without a restart.
Future<void> HostController::wakeSteps(Self self, std::int64_t generation) {
  auto& state = self->state_;
  auto current = [self, generation] {
    return !self->state_.disposed && self->state_.systemStatusGeneration == generation;
  };
  state.systemResuming = true;
  self->notify();
  bool revoked = false;
  std::exception_ptr failure;
  try {
    // A stop begun by the lock or sleep may still be running. The session is looked at after it
    // and any busy operation have ended, so a half-finished stop is not taken for a live session.
    if (self->systemPauseInFlight_) co_await *self->systemPauseInFlight_;
    co_await self->waitForCurrentBusyOperation();
    if (!current()) co_return;
    if (self->session_) {
      co_await pauseHostingForSystemUnavailableSteps(self, std::nullopt);
      if (!current()) co_return;
    }
    // Kept from before the new snapshot replaces it, because a revocation is a change: access that
    // was already missing before the sleep does not count as revoked.
    const bool grantedBefore = state.permissions.screenRecording == HostPermissionState::granted;
    auto permissions = co_await self->bridge_->permissionStatus();
    if (!current()) co_return;
    state.permissions = permissions;
    revoked = grantedBefore && permissions.screenRecording != HostPermissionState::granted;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!current()) co_return;
    // Going back to unavailable lets the next available status count as a return and run the
    // checks again. The generation is not raised, so current() still holds and the resuming flag
    // is cleared below.
    state.systemStatus = HostSystemStatus::unavailable(HostSystemBlockReason::unknown);
    state.error = readableError(failure);
  }
  if (revoked) co_await stopAfterScreenRecordingRevoked(self);
  if (current()) {
    state.systemResuming = false;
    self->notify();
  }
  if (failure || revoked) co_return;
  if (current() && state.permissions.screenRecording == HostPermissionState::granted && !state.busy) {
    std::exception_ptr refreshFailure;
    try {
      co_await refreshSourcesSteps(self);
    } catch (...) {
      refreshFailure = std::current_exception();
    }
    // A failed source refresh becomes a text and does not hold back the restart that follows.
    if (refreshFailure && current()) state.error = readableError(refreshFailure);
  }
  // Checked last because the waits above may have let the user turn remote access off or another
  // path open a session.
  if (current() && state.remoteAccessEnabled && !self->session_) co_await startHostingSteps(self, true);
  if (current()) self->notify();
}

// A lost monitor is treated more strictly than a lock: the wish for remote access is dropped, so
// no later wake restarts hosting by itself.
Future<void> HostController::handleSystemMonitorFailureSteps(Self self) {
  auto& state = self->state_;
  if (state.disposed) co_return;
  // Read before remoteAccessEnabled is cleared below; a user who had access on but no session at
  // the moment still gets the notice and the stop.
  const bool shared = self->captureActive() || self->session_ ? true : state.remoteAccessEnabled;
  // Raised without comparing statuses, so a wake that is waiting ends even if the status was
  // already unavailable for an unknown reason.
  ++state.systemStatusGeneration;
  state.systemResuming = false;
  state.systemStatus = HostSystemStatus::unavailable(HostSystemBlockReason::unknown);
  ++state.captureGeneration;
  state.remoteAccessEnabled = false;
  state.recoveryDelayIndex = 0;
  self->recoveryTimer_.cancel();
  self->standbyReconnectTimer_.cancel();
  if (shared) {
    state.notice = systemStoppedMessage(HostSystemBlockReason::unknown);
    co_await stopHostingSteps(self, true);
  }
  state.error = kMonitorStoppedText;
  self->notify();
}

}  // namespace orvane::host
