// The 3-second poll while a session shares: permissions re-read (a lost
// Screen Recording permission stops, a lost Accessibility permission
// releases input), the pause when the Mac became unavailable, a capture the
// native capturer reports as failed, and the source snapshot refreshed.
#include "core/async/spawn.h"
#include "core/async/timeout.h"
#include "core/errors.h"
#include "host/controller/host_controller.h"
#include "host/controller/host_texts_computer.h"

namespace orvane::host {
namespace {

bool granted(HostPermissionState state) { return state == HostPermissionState::granted; }

}  // namespace

// The callback holds the controller weakly, so the timer alone does not keep it alive, and each
// tick lends pollSources a strong reference. An error from a poll is dropped here, and the next
// tick starts afresh.
void HostController::startSourceRefreshTimer() {
  std::weak_ptr<HostController> weak = weak_from_this();
  sourceRefreshTimer_ = Timer::periodic(std::chrono::seconds(3), [weak] {
    if (auto controller = weak.lock()) spawn(pollSources(controller), [](std::exception_ptr) {});
  });
}

Future<void> HostController::pollSources(Self self) {
  auto& state = self->state_;
  // A tick is skipped rather than queued when there is nothing to watch, when another operation is
  // busy, or when the last poll is still waiting. If a poll begun at 3 s is still waiting for an
  // answer at 6 s, the 6 s tick returns here and the 9 s tick is the next chance.
  if (state.disposed || (!self->captureActive() && !state.dataChannelReady) || state.busy ||
      state.sourcePollInFlight) {
    co_return;
  }
  state.sourcePollInFlight = true;
  // The exception is kept until the flag is down again. If it left directly, sourcePollInFlight
  // would stay set and later ticks would return at the check above.
  std::exception_ptr failure;
  try {
    co_await pollSourceSnapshot(self);
  } catch (...) {
    failure = std::current_exception();
  }
  self->state_.sourcePollInFlight = false;
  if (failure) std::rethrow_exception(failure);
}

Future<void> HostController::pollSourceSnapshot(Self self) {
  auto& state = self->state_;
  // Copied before the first await, because the comparisons below need the old permissions after
  // state.permissions has been overwritten.
  const HostPermissionSnapshot previous = state.permissions;
  std::optional<HostPermissionSnapshot> permissions;
  try {
    permissions = co_await self->bridge_->permissionStatus();
  } catch (...) {
  }
  if (state.disposed) co_return;
  // A failed read counts as lost access: hosting stops instead of going on with the permissions
  // last known.
  if (!permissions) {
    state.notice = kStoppedAccessUnverifiedText;
    co_await stopHostingSteps(self, true);
    self->notify();
    co_return;
  }
  state.permissions = *permissions;
  if (!granted(permissions->screenRecording)) {
    co_await stopAfterScreenRecordingRevoked(self);
    co_return;
  }
  // Only the step from granted to not granted releases input and sets the notice, so a permission
  // that stays denied does not repeat them every 3 seconds. The next check also covers the way
  // back, when the permission is regained.
  if (granted(previous.accessibility) && !granted(permissions->accessibility)) {
    co_await self->releaseRemoteInputBestEffort();
    state.notice = kRemoteControlLostText;
    self->notify();
  }
  if (previous.accessibility != permissions->accessibility) {
    co_await self->sendControlAvailability();
    self->notify();
  }
  if (state.disposed) co_return;
  if (!state.systemUsable()) {
    co_await pauseHostingForSystemUnavailableSteps(self, std::nullopt);
    co_return;
  }
  co_await resynchronizeControlAvailability(self);
  bool clearedFailure = false;
  // These two failures leave clearedFailure false, so the poll still refreshes the snapshot. Any
  // other exception ends the poll.
  try {
    clearedFailure = co_await clearNativeCaptureFailure(self);
  } catch (const PlatformException&) {
  } catch (const TimeoutException&) {
  }
  // After a clearing, clearFailedCapture has seen to sending the source state itself, so this poll
  // does not refresh as well.
  if (clearedFailure || state.disposed || state.openingApplication) co_return;
  try {
    // These must be copies: the refresh writes to the state, and references would then compare the
    // new values with themselves.
    const auto sources = state.sources;
    const auto applications = state.applications;
    const auto selected = state.selectedSource;
    auto refreshing = refreshSourceSnapshot(self, {});
    co_await refreshing;
    if (state.sources == sources && state.applications == applications && state.selectedSource == selected) {
      co_return;
    }
    co_await sendSourceState(self);
    self->notify();
  } catch (...) {
    // The next poll tries again.
  }
}

// Runs on each poll that gets this far, even when no permission changed, so a control availability
// message that failed earlier is made good by a later one.
Future<void> HostController::resynchronizeControlAvailability(Self self) {
  const auto& state = self->state_;
  if (state.disposed || !self->session_ || state.sessionStatus.phase != session::SessionPhase::connected ||
      !state.dataChannelReady) {
    co_return;
  }
  try {
    co_await self->sendControlAvailability();
  } catch (const PlatformException&) {
  } catch (const StateError&) {
  }
}

Future<bool> HostController::clearNativeCaptureFailure(Self self) {
  auto& state = self->state_;
  if (!state.selectedSource || !self->capture_) co_return false;
  // The selection and both generations are noted before the capturer is asked. If any of them
  // moves during the wait, the answer belongs to an older capture and must not clear the new one.
  const HostSource selected = *state.selectedSource;
  const std::int64_t snapshotGeneration = state.sourceSnapshotGeneration;
  const std::int64_t captureGeneration = state.captureGeneration;
  const auto failure = co_await self->capture_->activeCaptureFailure();
  auto unchanged = [self, selected, snapshotGeneration, captureGeneration] {
    const auto& now = self->state_;
    return !now.disposed && now.sourceSnapshotGeneration == snapshotGeneration &&
           now.captureGeneration == captureGeneration && now.selectedSource == selected;
  };
  // The failure must also name the selected source: one reported for window:7 is ignored while
  // window:9 is selected.
  if (!failure || state.busy || !unchanged() || failure->sourceId != selected.source.id()) co_return false;
  // The operation returns nothing, so this shared flag tells the caller whether the clearing was
  // begun.
  auto cleared = std::make_shared<bool>(false);
  Operation clearing = [self, unchanged, reason = failure->failureReason, cleared]() -> Future<void> {
    // The inner lambda captures nothing and takes its values as parameters, which are copied into
    // the coroutine frame. Captures would live in the lambda object, which may be gone when the
    // coroutine resumes.
    return [](Self controller, std::function<bool()> stillUnchanged, std::string failureReason,
              std::shared_ptr<bool> done) -> Future<void> {
      // Asked again, as the state may have moved before the operation got its turn.
      if (!stillUnchanged()) co_return;
      *done = true;
      co_await clearFailedCapture(controller, failureReason);
    }(self, unchanged, reason, cleared);
  };
  co_await runBusySteps(self, std::move(clearing), {});
  co_return *cleared;
}

Future<void> HostController::clearFailedCapture(Self self, std::optional<std::string> nativeFailureReason) {
  auto& state = self->state_;
  // Raising the generation makes work begun under the old value stale. From 5 it goes to 6, and if
  // something else raises it to 7 during an await below, current() turns false and this clearing
  // stops too.
  const std::int64_t generation = ++state.sourceSnapshotGeneration;
  const std::int64_t captureGeneration = state.captureGeneration;
  const auto session = self->session_;
  ValueMap fields{{"reason", Value("capture-failed")}};
  if (nativeFailureReason) fields.set("captureFailureReason", Value(*nativeFailureReason));
  fields.set("snapshotGeneration", Value(generation));
  fields.set("captureGeneration", Value(captureGeneration));
  fields.set("sessionGeneration", Value(state.sessionGeneration));
  self->record("source-clear", fields);
  // The selection goes before the first await, so code running during the waits no longer sees the
  // failed source as selected.
  state.selectedSource.reset();
  state.sourceUnavailableNotice = "The selected source could not be shown. Choose another window or desktop.";
  self->clearPreview();
  co_await self->releaseRemoteInputBestEffort();
  auto current = [self, generation, captureGeneration, session] {
    const auto& now = self->state_;
    return !now.disposed && now.sourceSnapshotGeneration == generation &&
           now.captureGeneration == captureGeneration && self->session_ == session;
  };
  if (!current()) co_return;
  if (!session) {
    if (self->capture_) co_await self->capture_->stopCapture();
  } else {
    // C++ allows no co_await inside a catch block, so the flag carries the StateError out. The
    // capture is then stopped directly, provided that nothing newer has taken over.
    bool stopDirectly = false;
    try {
      co_await session->clearSource("capture-failed");
    } catch (const StateError&) {
      stopDirectly = true;
    }
    if (stopDirectly && current() && self->capture_) co_await self->capture_->stopCapture();
  }
  if (!current()) co_return;
  co_await sendSourceState(self);
  if (current()) self->notify();
}

}  // namespace orvane::host
