// Start-up of the host controller: network path, menu-bar commands, device
// name, hot key, login item, system monitoring and the secure-state load.
#include <iostream>

#include "core/async/spawn.h"
#include "core/errors.h"
#include "host/controller/computer_display_name.h"
#include "host/controller/host_controller.h"
#include "host/controller/host_error_texts.h"
#include "host/controller/host_failure_diagnostics.h"
#include "host/controller/host_texts_computer.h"

namespace orvane::host {

// The shared pointer is passed into the coroutine, which keeps the controller alive until start-up
// has ended.
Future<void> HostController::initialize() { return initializeSteps(shared_from_this()); }

// Each step is awaited before the next, and a dispose during any of them
// (the keychain may take up to 12 s) ends the start-up there.
Future<void> HostController::initializeSteps(Self self) {
  if (self->state_.disposed) co_return;
  co_await self->previewRenderer_.initialize();
  if (self->state_.disposed) co_return;
  // Comes early because finishInitialization reads networkOnline to decide whether to rotate the
  // pairing credential.
  co_await startNetworkPathMonitoring(self);
  if (self->state_.disposed) co_return;
  std::weak_ptr<HostController> weak = self;
  // The handlers hold weak pointers, so the menu-bar attachment does not keep the controller
  // alive. After a dispose they return a completed future and do nothing.
  self->appControl_.attach(
      [weak]() -> Future<void> {
        auto controller = weak.lock();
        if (!controller || controller->state_.disposed) return makeReadyFuture();
        return controller->startFromMenuBar();
      },
      [weak]() -> Future<void> {
        auto controller = weak.lock();
        if (!controller || controller->state_.disposed) return makeReadyFuture();
        return controller->stopRemoteAccessFromThisMac();
      });
  co_await loadLocalDeviceName(self);
  if (self->state_.disposed) co_return;
  co_await readEmergencyHotKey(self);
  if (self->state_.disposed) co_return;
  co_await refreshLaunchAtLoginSteps(self);
  if (self->state_.disposed) co_return;
  // Has to precede the secure-state load, since finishInitialization lists sources if the system
  // status makes the system usable.
  co_await startSystemMonitoring(self);
  if (self->state_.disposed) co_return;
  const bool loaded = co_await loadSecureState(self);
  if (self->state_.disposed) co_return;
  if (loaded) {
    co_await finishInitialization(self, false);
  } else {
    // A failed load still ends the start-up, so that the error text can be shown. The permissions
    // and the sources are not read in this case; a successful retry does that later.
    self->state_.initialized = true;
    self->notify();
  }
}

// The source listing is a busy operation like the user's refresh: a listing
// that fails or times out becomes the error text, and start-up still ends.
// A secure-storage retry already holds the busy mark, so there the listing
// is part of the retry and its failure is shown the same way.
Future<void> HostController::finishInitialization(Self self, bool withinBusy) {
  co_await refreshPermissionsSteps(self);
  if (self->state_.disposed) co_return;
  // Sources are listed when screen recording is granted and the system is usable; otherwise
  // start-up ends without a listing.
  if (self->state_.permissions.screenRecording == HostPermissionState::granted && self->state_.systemUsable()) {
    if (withinBusy) {
      std::exception_ptr failure;
      try {
        co_await refreshSourcesOperation(self);
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) self->state_.error = readableError(failure);
    } else {
      co_await self->refreshSources();
    }
    if (self->state_.disposed) co_return;
  }
  self->state_.initialized = true;
  self->notify();
  // Rotation runs in the background with its failure ignored, so a slow network does not hold up
  // start-up. Offline it is not attempted here.
  if (self->state_.pairing && self->state_.networkOnline) {
    spawn(rotatePairingCredentialBestEffort(self, nullptr), [](std::exception_ptr) {});
  }
}

// The two plugin errors leave the name empty, and it is then resolved with the local host name at
// hand. Other exceptions pass to the caller.
Future<void> HostController::loadLocalDeviceName(Self self) {
  std::optional<std::string> name;
  try {
    name = co_await self->appControl_.deviceDisplayName();
  } catch (const PlatformException&) {
  } catch (const MissingPluginException&) {
  }
  self->state_.localDeviceName = resolveComputerDisplayName(name, self->localHostName_);
}

// A failed query counts as no hot key, so a missing answer is not presented as a working one.
Future<void> HostController::readEmergencyHotKey(Self self) {
  bool available = false;
  try {
    available = co_await self->appControl_.emergencyHotKeyAvailable();
  } catch (...) {
    available = false;
  }
  self->state_.emergencyHotKeyAvailable = available;
}

// Reads the current status first and then subscribes to changes. If either fails, the status
// becomes unavailable and a notice is set, so start-up goes on without relying on an unknown
// state.
Future<void> HostController::startSystemMonitoring(Self self) {
  bool failed = false;
  try {
    const HostSystemStatus status = co_await self->bridge_->systemStatus();
    if (self->state_.disposed) co_return;
    self->state_.systemStatus = status;
    std::weak_ptr<HostController> weak = self;
    self->systemStatusSubscription_ = self->bridge_->systemStatusChanges().listen(
        [weak](const HostSystemStatus& next) {
          if (auto controller = weak.lock()) spawn(handleSystemStatusSteps(controller, next));
        },
        [weak](std::exception_ptr) {
          if (auto controller = weak.lock()) spawn(handleSystemMonitorFailureSteps(controller));
        });
  } catch (...) {
    failed = true;
  }
  if (failed) {
    self->state_.systemStatus = HostSystemStatus::unavailable(HostSystemBlockReason::unknown);
    self->state_.notice = kMonitoringNotStartedText;
  }
}

// Reports whether the secure state could be opened.
Future<bool> HostController::loadSecureState(Self self) {
  self->state_.loadedDeviceId = self->deviceId_;
  self->loadedIdentity_ = self->identity_;
  self->state_.identityLoaded = true;
  std::exception_ptr failure;
  bool timedOut = false;
  try {
    co_await self->keychain_.loadAtStartUp();
  } catch (const TimeoutException&) {
    timedOut = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // The timeout is kept apart because it alone sets secureStorageUnavailable, the flag that
  // retrySecureStorageSteps requires. Other failures clear the flag, so they cannot be retried
  // that way and the text asks for a restart.
  if (timedOut) {
    self->record("secure-storage-load-failed", ValueMap{{"errorType", Value("TimeoutException")}});
    self->state_.secureStorageUnavailable = true;
    self->state_.error = kSecureStorageUnopenedText;
    co_return false;
  }
  if (failure) {
    // The record gets just the error type, while the full error text goes to the standard error
    // stream.
    const ValueMap diagnostics = hostPairingFailureDiagnostics(failure);
    self->record("secure-storage-load-failed", ValueMap{{"errorType", diagnostics.get("errorType")}});
    std::cerr << "Failed to load the secure device identity: " << errorTextOf(failure) << "\n";
    self->state_.secureStorageUnavailable = false;
    self->state_.error = "Your secure device identity could not be opened. Restart the app and try again.";
    co_return false;
  }
  self->state_.secureStorageUnavailable = false;
  self->state_.error.reset();
  co_return true;
}

Future<void> HostController::retrySecureStorage() { return retrySecureStorageSteps(shared_from_this()); }

// The retry marks the controller busy, so a stop or a pause that arrives
// meanwhile is deferred; it runs when the retry ends, as after any busy
// operation.
Future<void> HostController::retrySecureStorageSteps(Self self) {
  // Both tests come before the first await, so a second call made during a retry finds busy set
  // and returns.
  if (!self->state_.secureStorageUnavailable || self->state_.busy) co_return;
  Completer<void> completer;
  self->busyCompleter_ = completer;
  self->state_.busy = true;
  self->state_.error.reset();
  self->notify();
  std::exception_ptr failure;
  try {
    const bool loaded = co_await loadSecureState(self);
    if (loaded && !self->state_.disposed) co_await finishInitialization(self, true);
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs even after a failed retry, so that deferred work is not lost. Its own failure is reported
  // if the retry itself had none.
  try {
    co_await busyEpilogue(self);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // Cleared before the completer fires, so whoever waits on it finds the controller free.
  self->state_.busy = false;
  // The futures' shared states are compared so that the member is emptied if it still holds this
  // retry's completer, and not one put there since.
  if (self->busyCompleter_ && self->busyCompleter_->future().state() == completer.future().state()) {
    self->busyCompleter_.reset();
  }
  completer.complete();
  self->notify();
  // Rethrown last, when the busy mark is gone and the waiters are released. An earlier throw would
  // leave the controller busy.
  if (failure) std::rethrow_exception(failure);
}

Future<void> HostController::startNetworkPathMonitoring(Self self) {
  // Without a monitor networkOnline keeps the value it had.
  if (!self->networkPathMonitor_) co_return;
  std::weak_ptr<HostController> weak = self;
  // Subscribed before the start, so a change reported while the monitor is starting is not missed.
  self->networkPathSubscription_ =
      self->networkPathMonitor_->changes().listen([weak](const session::NetworkPathChange& change) {
        if (auto controller = weak.lock()) spawn(handleNetworkPathChange(controller, change));
      });
  co_await self->networkPathMonitor_->start();
  const auto& path = self->networkPathMonitor_->snapshot();
  // No snapshot counts as online, so a monitor that has nothing to report yet does not block the
  // network work. A snapshot that says offline gives false.
  self->state_.networkOnline = !path || path->isOnline();
  ValueMap fields{{"online", Value(self->state_.networkOnline)}};
  if (path) {
    ValueList interfaces;
    for (const auto& kind : path->interfaces()) interfaces.emplace_back(kind);
    fields.append("interfaces", Value(std::move(interfaces)));
  }
  self->record("network-path-initial", fields);
}

Future<void> HostController::refreshNetworkPath() {
  if (!networkPathMonitor_) return makeReadyFuture();
  return networkPathMonitor_->refresh();
}

// Records the change and, when online, either repairs the running session or schedules recovery if
// there is none. Going offline takes no further step here and leaves the session as it is.
Future<void> HostController::handleNetworkPathChange(Self self, session::NetworkPathChange change) {
  if (self->state_.disposed) co_return;
  auto kinds = [](const session::NetworkPathSnapshot& path) {
    ValueList list;
    for (const auto& kind : path.interfaces()) list.emplace_back(kind);
    return Value(std::move(list));
  };
  self->state_.networkOnline = change.current.isOnline();
  self->record("network-path-change", ValueMap{{"online", Value(self->state_.networkOnline)},
                                               {"recoveredFromOffline", Value(change.recoveredFromOffline)},
                                               {"sessionActive", Value(self->session_ != nullptr)},
                                               {"previousInterfaces", kinds(change.previous)},
                                               {"currentInterfaces", kinds(change.current)}});
  self->notify();
  if (!self->state_.networkOnline) co_return;
  if (!self->session_) {
    if (self->state_.remoteAccessEnabled) self->scheduleRemoteAccessRecovery();
    co_return;
  }
  // The local pointer keeps this session alive through the await and lets the failure path see
  // whether it is still the current one.
  auto session = self->session_;
  std::exception_ptr failure;
  try {
    co_await session->notifyNetworkPathChanged();
    self->record("network-path-recovery-complete");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    ValueMap fields{{"errorType", Value(failureTypeOf(failure))},
                    {"phase", Value(session::toString(session->phase()))}};
    self->record("network-path-recovery-failed", fields);
    // Recovery is started for the session that failed to adapt, but not if another has replaced it
    // meanwhile. It stands outside the catch block because it is awaited.
    if (session == self->session_) co_await recoverRemoteAccess(self, session);
  }
}

}  // namespace orvane::host
