/*
 * Holds the controller's core: construction, teardown, change notification and the runner that
 * admits one user operation at a time. State changes end in notify, which derives a menu bar
 * snapshot, sends it when it differs from the last one and then tells the listeners. An operation
 * passes through runBusy, which marks the state busy, tells the phone, awaits the work, turns its
 * failure into an error text and finishes with an epilogue that carries out a stop or pause.
 * Coroutines take a shared pointer to the controller, so it stays alive across their waits, and
 * teardown marks it disposed instead of waiting for them.
 */
#include "host/controller/host_controller.h"

#include "core/async/spawn.h"
#include "core/errors.h"
#include "host/controller/host_error_texts.h"
#include "host/controller/shared_http_client.h"
#include "host/controller/system_safety_texts.h"
#include "host/dispatch/remote_input_release.h"
#include "protocol/signal_type.h"
#include "session/environment/device_display_name.h"
#include "session/media/desktop_session_video_capture.h"

namespace orvane::host {
namespace {

// Rethrows to test the type, since an exception_ptr cannot be inspected directly. The pointer must
// not be null.
bool isCaptureInterrupted(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CaptureInterrupted&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Takes the session by value, so the coroutine keeps it alive even if the controller replaces its
// own during the wait. Failures other than StateError reach the caller.
Future<void> sendAvailabilitySignal(std::shared_ptr<session::WebRtcSession> session, ValueMap payload) {
  try {
    co_await session->sendDataSignal(protocol::SignalType::controlAvailability, std::move(payload));
  } catch (const StateError&) {
    // The control channel is not open yet; it is sent again when it opens.
  }
}

}  // namespace

std::shared_ptr<HostController> HostController::create(AccessTokenProvider accessTokenProvider, std::string deviceId,
                                                       session::DeviceIdentity identity,
                                                       HostControllerDependencies dependencies) {
  // The constructor is private, so make_shared cannot be used here. Shared ownership is required
  // because notify and runBusy call shared_from_this.
  return std::shared_ptr<HostController>(new HostController(std::move(accessTokenProvider), std::move(deviceId),
                                                            std::move(identity), std::move(dependencies)));
}

HostController::HostController(AccessTokenProvider accessTokenProvider, std::string deviceId,
                               session::DeviceIdentity identity, HostControllerDependencies dependencies)
    : accessTokenProvider_(std::move(accessTokenProvider)),
      deviceId_(std::move(deviceId)),
      identity_(std::move(identity)),
      controlServer_(std::move(dependencies.controlServer)),
      bridge_(std::move(dependencies.bridge)),
      appControl_(dependencies.messenger),
      keychain_(std::move(dependencies.secureStorage), kHostKeychainService),
      networkPathMonitor_(std::move(dependencies.networkPathMonitor)),
      capture_(std::move(dependencies.capture)),
      localHostName_(std::move(dependencies.localHostName)),
      record_(std::move(dependencies.record)),
      flushDiagnostics_(std::move(dependencies.flushDiagnostics)),
      http_(std::move(dependencies.http)),
      sessionCapture_(std::move(dependencies.sessionCapture)),
      engine_(std::move(dependencies.engine)),
      signalingConnector_(std::move(dependencies.signalingConnector)) {
  // Reads the member and not dependencies.capture, which was moved from above. With neither
  // capture given, sessionCapture_ stays null.
  if (!sessionCapture_ && capture_) sessionCapture_ = std::make_shared<session::DesktopSessionVideoCapture>(capture_);
}

void HostController::dispose() {
  if (state_.disposed) return;
  // Set before any teardown step, so that a notify caused by one of them does nothing and a second
  // dispose returns at once.
  state_.disposed = true;
  ++state_.captureGeneration;
  // The member is emptied before close runs, so code reached from close no longer finds the
  // processor.
  if (controlProcessor_) std::exchange(controlProcessor_, nullptr)->close();
  // Teardown is synchronous and cannot await, so the asynchronous closes are spawned and the empty
  // handlers drop their failures.
  if (session_) spawn(session_->close(), [](std::exception_ptr) {});
  spawn(releaseRemoteInputBestEffort(), [](std::exception_ptr) {});
  if (capture_) spawn(capture_->dispose(), [](std::exception_ptr) {});
  spawn(previewRenderer_.dispose(), [](std::exception_ptr) {});
  cancelSessionSubscriptions();
  systemStatusSubscription_.cancel();
  networkPathSubscription_.cancel();
  if (networkPathMonitor_) spawn(networkPathMonitor_->close(), [](std::exception_ptr) {});
  appControl_.dispose();
  sourceRefreshTimer_.cancel();
  pairingRefreshTimer_.cancel();
  recoveryTimer_.cancel();
  standbyReconnectTimer_.cancel();
  if (credentialRefresher_) std::exchange(credentialRefresher_, nullptr)->close();
  if (flushDiagnostics_) flushDiagnostics_();
}

void HostController::clearError() {
  state_.error.reset();
  notify();
}

void HostController::clearNotice() {
  state_.notice.reset();
  notify();
}

void HostController::clearSourceUnavailable() {
  state_.sourceUnavailableNotice.reset();
  notify();
}

void HostController::record(std::string_view event, const ValueMap& fields) const {
  if (!record_) return;
  // Stays empty without a session, so events from before hosting are still recorded, just without
  // a session id.
  std::optional<std::string> sessionId;
  if (session_) sessionId = session_->diagnosticSessionId();
  record_(event, fields, sessionId);
}

std::shared_ptr<session::ControlPlaneClient> HostController::controlPlaneClient() const {
  if (!loadedIdentity_) throw StateError("Device identity is unavailable");
  // The provider is copied so that the token callback does not hold a pointer to this controller,
  // which the client may outlive. Passing false asks for a token without a forced refresh.
  AccessTokenProvider tokens = accessTokenProvider_;
  return session::ControlPlaneClient::create(
      controlServer_, [tokens] { return tokens(false); }, *loadedIdentity_, controlServer_,
      http_ ? std::make_shared<SharedHttpClient>(http_) : nullptr);
}

bool HostController::captureActive() const { return capture_ && capture_->activeStream() != nullptr; }

// A step that resumes after teardown finds the renderer disposed and leaves
// it alone.
void HostController::showCapturePreview() {
  if (previewRenderer_.initialized()) previewRenderer_.setSrcObject(capture_ ? capture_->activeStream() : nullptr);
}

void HostController::clearPreview() {
  if (previewRenderer_.initialized()) previewRenderer_.setSrcObject(nullptr);
}

ControlConditions HostController::controlConditions() const {
  ControlConditions conditions;
  conditions.accessibility = state_.permissions.accessibility;
  conditions.busy = state_.busy;
  conditions.openingApplication = state_.openingApplication;
  conditions.stopRequested = state_.stopRequested;
  conditions.networkOnline = state_.networkOnline;
  conditions.sessionConnected = state_.sessionStatus.phase == session::SessionPhase::connected;
  conditions.dataChannelReady = state_.dataChannelReady;
  conditions.systemAvailable = state_.systemStatus.available;
  conditions.systemResuming = state_.systemResuming;
  return conditions;
}

std::optional<std::string> HostController::pairedPeerDeviceName() const {
  // A confirmed pairing decides alone: if it has no device name, the pending pairing is not
  // consulted.
  if (state_.pairing) return state_.pairing->peerDeviceName();
  if (state_.pendingPairing) return state_.pendingPairing->peerDeviceName();
  return std::nullopt;
}

std::string HostController::pairedClientName() const {
  return session::resolveDeviceDisplayName(pairedPeerDeviceName(), "your phone");
}

bool HostController::canStartRemoteAccessFromMenuBar() const {
  // Screen recording matters only once a phone is paired. With the permission denied, an unpaired
  // computer may still start, as that start enters the account standby, but a paired one may not.
  const bool screenRecordingOrUnpaired =
      state_.permissions.screenRecording == HostPermissionState::granted || !state_.pairing;
  return !state_.busy && !captureActive() && !session_ && !state_.remoteAccessEnabled && screenRecordingOrUnpaired &&
         state_.systemUsable() && state_.networkOnline && state_.loadedDeviceId && loadedIdentity_;
}

HostMenuBarSnapshot HostController::menuBarSnapshot() const {
  HostMenuBarPhase phase = HostMenuBarPhase::idle;
  // Tested first, so a requested stop or an unusable system shows idle even while a session is
  // still connected.
  if (state_.stopRequested || !state_.systemUsable()) {
    phase = HostMenuBarPhase::idle;
  } else if (!session_) {
    if (state_.remoteAccessEnabled) {
      phase = HostMenuBarPhase::waiting;
    } else if (captureActive()) {
      phase = HostMenuBarPhase::preview;
    }
  } else if (state_.networkOnline && state_.sessionStatus.phase == session::SessionPhase::connected) {
    // Connected means that the phone can also control. With a live session but no accessibility
    // permission, for instance, the phase depends on what remoteControlAvailable makes of that
    // condition.
    phase = remoteControlAvailable() ? HostMenuBarPhase::connected : HostMenuBarPhase::viewing;
  } else {
    // A session that exists but is not connected, or whose network is offline, counts as waiting.
    phase = HostMenuBarPhase::waiting;
  }
  HostMenuBarSnapshot snapshot{phase, canStartRemoteAccessFromMenuBar(), std::nullopt, std::nullopt};
  if (phase != HostMenuBarPhase::idle && state_.selectedSource) {
    const auto& source = state_.selectedSource->source;
    snapshot.sourceName = source.windowTitle() ? *source.windowTitle() : source.name();
  }
  // A local preview has a source name but no peer name, as no phone takes part in it.
  if (phase == HostMenuBarPhase::waiting || phase == HostMenuBarPhase::viewing ||
      phase == HostMenuBarPhase::connected) {
    snapshot.peerName = pairedClientName();
  }
  return snapshot;
}

void HostController::notify() {
  if (state_.disposed) return;
  HostMenuBarSnapshot snapshot = menuBarSnapshot();
  if (snapshot != lastMenuBarSnapshot_) {
    // Stored before the send starts, so further notifications with the same snapshot do not send
    // it again while the first is in flight. The listeners below are told even when the menu bar
    // needs no update.
    lastMenuBarSnapshot_ = snapshot;
    spawn(sendMenuBar(shared_from_this(), std::move(snapshot)));
  }
  notifyListeners();
}

Future<void> HostController::sendMenuBar(Self self, HostMenuBarSnapshot snapshot) {
  bool failed = false;
  try {
    co_await self->appControl_.updateMenuBar(snapshot);
  } catch (const PlatformException&) {
    failed = true;
  } catch (const MissingPluginException&) {
    failed = true;
  }
  // Forget the failed snapshot so that the next notification sends it again.
  if (failed && self->lastMenuBarSnapshot_ == snapshot) self->lastMenuBarSnapshot_.reset();
}

Future<void> HostController::sendControlAvailability() {
  if (!session_) return makeReadyFuture();
  // The conditions are read now, not when the send completes, so a later change needs another
  // call.
  return sendAvailabilitySignal(session_, controlAvailability(controlConditions()).toJson());
}

Future<void> HostController::releaseRemoteInputBestEffort() { return host::releaseRemoteInputBestEffort(bridge_); }

Future<void> HostController::runBusy(Operation operation, ErrorClaim onError) {
  return runBusySteps(shared_from_this(), std::move(operation), std::move(onError));
}

// The guarded block starts before the first wait, so that busy is released
// even when publishing the availability fails.
Future<void> HostController::runBusySteps(Self self, Operation operation, ErrorClaim onError) {
  // A second operation is dropped, not queued: it returns normally, and neither its work nor
  // onError runs.
  if (self->state_.busy) co_return;
  Completer<void> completer;
  self->busyCompleter_ = completer;
  self->state_.busy = true;
  self->notify();
  std::exception_ptr epilogueFailure;
  try {
    try {
      // A failure here other than a closed channel skips the operation and is handled like a
      // failure of the operation itself.
      co_await self->sendControlAvailability();
      co_await operation();
    } catch (...) {
      const auto error = std::current_exception();
      // The claim is asked first, even for CaptureInterrupted, so it can react to an interrupted
      // step. Only an error that is neither claimed nor an interruption becomes the visible text.
      const bool claimed = onError && onError(error);
      if (!claimed && !isCaptureInterrupted(error)) self->state_.error = readableError(error);
    }
    co_await busyEpilogue(self);
  } catch (...) {
    // Held back until busy is cleared and the completer completed; rethrowing here would leave
    // those who wait for the operation hanging.
    epilogueFailure = std::current_exception();
  }
  self->state_.busy = false;
  // The epilogue clears busy before its waits, so another operation may have stored its own
  // completer by now. Only the one created by this run is removed.
  if (self->busyCompleter_ && self->busyCompleter_->future().state() == completer.future().state()) {
    self->busyCompleter_.reset();
  }
  completer.complete();
  if (epilogueFailure) std::rethrow_exception(epilogueFailure);
}

// After a busy operation: a deferred stop runs, or the Mac's unavailability
// that arrived meanwhile pauses hosting; then the phone and the screens hear
// of the new state.
Future<void> HostController::busyEpilogue(Self self) {
  // Cleared before the availability is sent below, so that the phone is not told the computer is
  // still busy.
  self->state_.busy = false;
  // A stop takes precedence over a pause: if both are due, only the stop runs. The pause also
  // needs something to halt, which is an active capture, a ticket or a pending pairing.
  if (self->state_.stopRequested) {
    co_await stopHostingSteps(self, self->state_.disableRemoteAccessOnStop);
  } else if (!self->state_.systemUsable() &&
             (self->captureActive() || self->state_.ticket || self->state_.pendingPairing)) {
    co_await pauseHostingForSystemUnavailableSteps(self, std::nullopt);
  }
  co_await self->sendControlAvailability();
  self->notify();
}

Future<void> HostController::waitForCurrentBusyOperation() {
  // The lambda captures nothing and takes the controller as a parameter, which is kept in the
  // coroutine frame; a capture would vanish with the temporary lambda at the first wait. The loop
  // tests again after each wait, because another operation may have begun before this one resumed.
  return [](Self self) -> Future<void> {
    while (self->state_.busy && self->busyCompleter_) co_await self->busyCompleter_->future();
  }(shared_from_this());
}

std::string HostController::systemSafetyTitle() const {
  // The qualifier is needed because the member of the same name hides the free function.
  return host::systemSafetyTitle(state_.systemStatus, state_.systemResuming);
}

std::string HostController::systemSafetyDescription() const {
  return host::systemSafetyDescription(state_.systemStatus, state_.systemResuming, state_.remoteAccessEnabled);
}

}  // namespace orvane::host
