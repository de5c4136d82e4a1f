// Privacy permissions and the login item.
#include "core/errors.h"
#include "host/controller/host_controller.h"
#include "host/controller/host_texts_computer.h"

namespace orvane::host {
namespace {

bool granted(HostPermissionState state) { return state == HostPermissionState::granted; }

}  // namespace

Future<void> HostController::refreshPermissions() { return refreshPermissionsSteps(shared_from_this()); }

// Reads the permissions afresh and reacts to what was lost since the last reading. The steps take
// a strong reference so that the controller outlives each await.
Future<void> HostController::refreshPermissionsSteps(Self self) {
  // Kept because a loss can only be told by comparing the old reading with the new one.
  const HostPermissionSnapshot previous = self->state_.permissions;
  std::optional<HostPermissionSnapshot> current;
  try {
    current = co_await self->bridge_->permissionStatus();
  } catch (...) {
  }
  // The controller may have been disposed during the await; nothing is changed or announced then.
  if (self->state_.disposed) co_return;
  if (!current) {
    // A failed reading discards the earlier grants instead of relying on them.
    self->state_.permissions = HostPermissionSnapshot{};
    self->state_.error = kAccessUnverifiedText;
    // Taken before the stop, so that the record and the branch below describe the same moment.
    const bool shared = self->captureActive() || self->session_ != nullptr || self->state_.remoteAccessEnabled;
    self->record("permission-verification-failed", ValueMap{{"sharingActive", Value(shared)}});
    if (shared) {
      self->state_.notice = kStoppedAccessUnverifiedText;
      co_await stopHostingSteps(self, true);
    } else if (granted(previous.accessibility)) {
      co_await self->releaseRemoteInputBestEffort();
    }
    self->notify();
    co_return;
  }
  self->state_.permissions = *current;
  self->state_.error.reset();
  const bool shared = self->captureActive() || self->session_ || self->state_.remoteAccessEnabled;
  // Covers a host that never had the screen grant and captures nothing. In account standby, for
  // example, remoteAccessEnabled makes shared true, but a grant that was already missing is no
  // revocation, so hosting goes on. Outside standby the exception needs both no session and no
  // pairing.
  const bool neverGrantedAndIdle =
      !granted(previous.screenRecording) && !self->captureActive() &&
      (self->state_.inAccountStandby || (!self->session_ && !self->state_.pairing));
  // This return skips the accessibility branch, so the notice about the stopped capture is not
  // replaced by the one about lost control.
  if (!granted(current->screenRecording) && shared && !neverGrantedAndIdle) {
    co_await stopAfterScreenRecordingRevoked(self);
    co_return;
  }
  // Only the change from granted to not granted counts; a later refresh that finds it still
  // missing does not repeat the notice.
  if (granted(previous.accessibility) && !granted(current->accessibility)) {
    self->record("accessibility-revoked");
    co_await self->releaseRemoteInputBestEffort();
    self->state_.notice = kRemoteControlLostText;
    co_await self->sendControlAvailability();
  }
  self->notify();
}

Future<void> HostController::stopAfterScreenRecordingRevoked(Self self) {
  self->record("screen-recording-revoked");
  self->state_.notice = kStoppedCaptureLostText;
  co_await stopHostingSteps(self, true);
  self->notify();
}

Future<void> HostController::refreshAfterAppResume() { return refreshAfterAppResumeSteps(shared_from_this()); }

Future<void> HostController::refreshAfterAppResumeSteps(Self self) {
  // Read before the refresh overwrites it, so that a grant given while the app was away can be
  // recognised.
  const bool grantedBefore = granted(self->state_.permissions.screenRecording);
  co_await refreshPermissionsSteps(self);
  if (self->state_.disposed) co_return;
  // Only a new grant reloads the sources. In the other cases the control availability is sent
  // again.
  if (!grantedBefore && granted(self->state_.permissions.screenRecording) && self->state_.systemUsable()) {
    std::weak_ptr<HostController> weak = self;
    co_await self->runBusy([weak]() -> Future<void> {
      auto controller = weak.lock();
      if (!controller) return makeReadyFuture();
      // The coroutine gets the controller as a parameter, which is copied into its frame. A
      // capture would live in the lambda object, which is gone once the call returns.
      return [](Self owner) -> Future<void> {
        co_await refreshSourcesSteps(owner);
        // Reached only if the sources could be refreshed; a throw leaves the error as it was.
        owner->state_.error.reset();
      }(controller);
    });
  } else {
    co_await self->sendControlAvailability();
  }
}

Future<void> HostController::requestScreenRecording() {
  std::weak_ptr<HostController> weak = weak_from_this();
  // The operation may run later, so it holds a weak reference and does nothing if the controller
  // is gone by then.
  return runBusy([weak]() -> Future<void> {
    auto controller = weak.lock();
    return controller ? requestScreenRecordingSteps(controller) : makeReadyFuture();
  });
}

Future<void> HostController::requestScreenRecordingSteps(Self self) {
  co_await self->bridge_->requestScreenRecordingPermission();
  // The grant is judged by a fresh reading, not by the request's own outcome.
  co_await refreshPermissionsSteps(self);
  if (!granted(self->state_.permissions.screenRecording)) {
    const bool opened = co_await self->bridge_->openScreenRecordingSettings();
    if (!opened) {
      // Set after the refresh, because a successful refresh clears the error.
      self->state_.error = kCaptureUnavailableText;
    }
  } else if (self->state_.systemUsable()) {
    // This already runs inside runBusy, so it uses the plain steps; refreshSources would enter
    // runBusy a second time.
    co_await refreshSourcesSteps(self);
  }
}

Future<void> HostController::requestAccessibility() {
  std::weak_ptr<HostController> weak = weak_from_this();
  return runBusy([weak]() -> Future<void> {
    auto controller = weak.lock();
    return controller ? requestAccessibilitySteps(controller) : makeReadyFuture();
  });
}

Future<void> HostController::requestAccessibilitySteps(Self self) {
  co_await self->bridge_->requestAccessibilityPermission();
  co_await refreshPermissionsSteps(self);
  // The peer is told only when control is granted; otherwise the settings are opened for the user
  // to decide there.
  if (granted(self->state_.permissions.accessibility)) {
    co_await self->sendControlAvailability();
    co_return;
  }
  const bool opened = co_await self->bridge_->openAccessibilitySettings();
  if (!opened) self->state_.error = kInputUnavailableText;
}

Future<void> HostController::refreshLaunchAtLoginState() { return refreshLaunchAtLoginSteps(shared_from_this()); }

Future<void> HostController::refreshLaunchAtLoginSteps(Self self) {
  // Stands when the platform call fails in one of the two expected ways. Other exceptions pass
  // through and leave the state untouched.
  HostLaunchAtLoginState state = HostLaunchAtLoginState::unavailable;
  try {
    state = co_await self->appControl_.launchAtLoginState();
  } catch (const PlatformException&) {
  } catch (const MissingPluginException&) {
  }
  self->state_.launchAtLoginState = state;
  self->notify();
}

Future<void> HostController::setLaunchAtLogin(bool enabled) {
  return setLaunchAtLoginSteps(shared_from_this(), enabled);
}

Future<void> HostController::setLaunchAtLoginSteps(Self self, bool enabled) {
  // One change at a time: a call made while another is running returns at once and its value is
  // not queued.
  if (self->state_.launchAtLoginUpdating) co_return;
  self->state_.launchAtLoginUpdating = true;
  self->state_.error.reset();
  self->notify();
  // Outcomes are noted here and handled after the try, since a handler cannot contain co_await and
  // the updating flag must be reset on each path.
  std::exception_ptr failure;
  bool missing = false;
  bool refused = false;
  try {
    const HostLaunchAtLoginState state = co_await self->appControl_.setLaunchAtLogin(enabled);
    // The state reported by the system is kept, not the one asked for. notFound is an error only
    // when enabling; after disabling it needs no message.
    self->state_.launchAtLoginState = state;
    if (enabled && state == HostLaunchAtLoginState::notFound) {
      self->state_.error = kStartupNotEnabledText;
    }
  } catch (const MissingPluginException&) {
    missing = true;
  } catch (const PlatformException&) {
    refused = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (missing) {
    self->state_.launchAtLoginState = HostLaunchAtLoginState::unavailable;
    self->state_.error = "Automatic startup is unavailable in this build.";
  }
  if (refused) {
    // After a refusal the actual state is read again. If it turns out to be requiresApproval, the
    // message that nothing changed is left out.
    try {
      co_await refreshLaunchAtLoginSteps(self);
    } catch (...) {
      failure = std::current_exception();
    }
    if (self->state_.launchAtLoginState != HostLaunchAtLoginState::requiresApproval) {
      self->state_.error = kStartupNotChangedText;
    }
  }
  // Reset before the rethrow, otherwise an unexpected failure would block later changes.
  self->state_.launchAtLoginUpdating = false;
  self->notify();
  if (failure) std::rethrow_exception(failure);
}

Future<void> HostController::openLoginItemsSettings() { return openLoginItemsSteps(shared_from_this()); }

Future<void> HostController::openLoginItemsSteps(Self self) {
  bool failed = false;
  try {
    co_await self->appControl_.openLoginItemsSettings();
  } catch (const PlatformException&) {
    failed = true;
  } catch (const MissingPluginException&) {
    failed = true;
  }
  // Only the two expected failures become a message; others reach the caller through the future.
  if (failed) {
    self->state_.error = kStartupSettingsUnopenedText;
    self->notify();
  }
}

}  // namespace orvane::host
