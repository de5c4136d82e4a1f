// The stop of hosting, the recovery after a failure with its fixed delays,
// and the other entry points of the user's intent (restart, resume).
#include "account/account_auth_exception.h"
#include "account_api/account_api_client.h"
#include "account_api/account_api_exception.h"
#include "account_api/account_api_transport.h"
#include "core/async/spawn.h"
#include "host/controller/host_controller.h"
#include "host/controller/host_failure_diagnostics.h"
#include "host/controller/host_texts_lifecycle.h"
#include "host/controller/shared_http_client.h"
#include "host/controller/system_safety_texts.h"

namespace orvane::host {

// Passing shared_from_this() by value puts an owning reference in the coroutine frame, so the
// controller outlives each suspension of the stop.
Future<void> HostController::stopHosting(bool disableRemoteAccess) {
  return stopHostingSteps(shared_from_this(), disableRemoteAccess);
}

// While a busy operation runs the teardown is deferred to its epilogue; the
// generation moves at once, so the running start stops at its next check.
Future<void> HostController::stopHostingSteps(Self self, bool disableRemoteAccess) {
  auto& state = self->state_;
  self->standbyReconnectTimer_.cancel();
  // Awaited at both exits, after the local teardown. A failed update is recorded instead of
  // thrown, so it cannot cut the stop short.
  std::optional<Future<void>> flagUpdate;
  if (disableRemoteAccess) {
    // Switching the account's flag off makes the server end the session's
    // authorisation while this stop still winds it down; that end is the
    // stop's own doing, not a reason to show an expiry or to recover.
    if (self->session_) self->claimAuthorizationEnd(self->session_);
    flagUpdate = setHostRemoteAccessBestEffort(self);
    state.remoteAccessEnabled = false;
    state.standbyLocked = false;
    state.recoveryDelayIndex = 0;
    self->recoveryTimer_.cancel();
  }
  ++state.captureGeneration;
  state.dataChannelReady = false;
  self->sourceRefreshTimer_.cancel();
  self->pairingRefreshTimer_.cancel();
  if (self->credentialRefresher_) std::exchange(self->credentialRefresher_, nullptr)->close();
  self->clearPreview();
  co_await self->releaseRemoteInputBestEffort();
  if (self->capture_) co_await self->capture_->stopCapture();
  // Read only after the awaits above, so an operation that began while input was released or
  // capture stopped also defers the teardown. On this path the session and the pending pairing
  // stay in place.
  if (state.busy) {
    state.stopRequested = true;
    // Requests accumulate: stopping with true and then with false while busy still leaves the flag
    // set for the deferred stop.
    state.disableRemoteAccessOnStop = state.disableRemoteAccessOnStop || disableRemoteAccess;
    self->notify();
    if (flagUpdate) co_await *flagUpdate;
    co_return;
  }
  // From here to the session's close nothing is awaited, so other coroutines see the state either
  // before the reset or wholly after it.
  state.stopRequested = false;
  state.disableRemoteAccessOnStop = false;
  // Taken out of the state before any further await, so a second stop entering meanwhile finds
  // none and does not revoke the same pairing again.
  auto pending = std::exchange(state.pendingPairing, std::nullopt);
  state.bootstrapUsesHostKey = false;
  if (!state.pairing) state.pairingSafetyCode.reset();
  // Clearing the member before the close makes sessionCurrent() false for this session at once, so
  // control messages still queued for it are no longer current.
  auto session = std::exchange(self->session_, nullptr);
  state.inAccountStandby = false;
  if (self->controlProcessor_) std::exchange(self->controlProcessor_, nullptr)->close();
  self->cancelSessionSubscriptions();
  state.ticket.reset();
  state.sessionStatus = session::SessionStatus{};
  state.diagnostics = session::ConnectionDiagnostics::initial();
  self->notify();
  if (session) {
    try {
      co_await session->close();
    } catch (...) {
    }
  }
  if (pending) co_await revokePairingBestEffort(self, *pending);
  if (flagUpdate) co_await *flagUpdate;
  self->notify();
}

Future<void> HostController::stopRemoteAccessFromThisMac() { return stopFromThisMacSteps(shared_from_this()); }

Future<void> HostController::stopFromThisMacSteps(Self self) {
  // With no capture, session or enabled intent there is nothing to stop, and a notice on display
  // stays as it is.
  if (!self->captureActive() && !self->session_ && !self->state_.remoteAccessEnabled) co_return;
  co_await stopHostingSteps(self, true);
  if (self->state_.systemUsable()) {
    self->state_.notice.reset();
    self->notify();
  }
}

Future<void> HostController::restartRemoteAccess() { return restartSteps(shared_from_this()); }

Future<void> HostController::restartSteps(Self self) {
  auto& state = self->state_;
  if (state.busy || !state.pairing || state.pairing->phase() != session::PairingPhase::confirmed ||
      !state.networkOnline || !state.systemUsable() ||
      state.permissions.screenRecording != HostPermissionState::granted) {
    co_return;
  }
  // The intent is set before the stop, which runs with false and so leaves it on. If it is off
  // once the stop returns, someone withdrew it during the awaits, and the start below is skipped.
  state.remoteAccessEnabled = true;
  state.standbyLocked = false;
  state.consecutiveUnknownFailures = 0;
  state.recoveryDelayIndex = 0;
  self->recoveryTimer_.cancel();
  state.error.reset();
  co_await stopHostingSteps(self, false);
  if (state.disposed || !state.remoteAccessEnabled) co_return;
  co_await startHostingSteps(self, true);
  if (!self->session_ && state.remoteAccessEnabled) self->scheduleRemoteAccessRecovery();
}

Future<void> HostController::resumeEnabledRemoteAccess() { return resumeSteps(shared_from_this()); }

Future<void> HostController::resumeSteps(Self self) {
  auto& state = self->state_;
  if (state.disposed) co_return;
  if (state.standbyLocked && !state.inAccountStandby) self->clearAccountLeaseInMemory();
  // A standby session has to be stopped first, because the start below is meant to replace it;
  // false keeps the account's flag untouched.
  if (state.inAccountStandby) {
    co_await stopHostingSteps(self, false);
    if (state.disposed) co_return;
  }
  state.remoteAccessEnabled = true;
  state.standbyLocked = false;
  state.consecutiveUnknownFailures = 0;
  // While the system is unusable only the intent is stored and announced; neither a start nor a
  // recovery timer follows from here.
  if (state.systemUsable()) {
    co_await startHostingSteps(self, true);
  } else {
    self->notify();
  }
}

// Returns false once the intent is off, whether this failure ended it or it was off already. An
// interrupted capture is the exception: it returns true and neither counts as a failure nor ends
// recovery.
bool HostController::handleRemoteAccessStartFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CaptureInterrupted&) {
    return true;
  } catch (...) {
  }
  if (!shouldRetryRemoteAccessFailure(error)) stopRemoteAccessRecoveryAfterFailure();
  return state_.remoteAccessEnabled;
}

bool HostController::shouldRetryRemoteAccessFailure(std::exception_ptr error) {
  switch (classifyRemoteAccessFailure(error)) {
    case RetryDecision::retry:
      state_.consecutiveUnknownFailures = 0;
      return true;
    case RetryDecision::giveUp:
      return false;
    case RetryDecision::counted:
      // Four unknown failures in a row are retried and the fifth gives up, since 5 < 5 is false. A
      // retryable failure in between restarts the count at zero.
      return ++state_.consecutiveUnknownFailures < 5;
  }
  return false;
}

void HostController::stopRemoteAccessRecoveryAfterFailure() {
  state_.remoteAccessEnabled = false;
  state_.recoveryDelayIndex = 0;
  recoveryTimer_.cancel();
}

// The conditions of arming and of firing; gives the intent up when a paired
// start could never succeed without Screen Recording.
bool HostController::recoveryDue() {
  if (state_.disposed || !state_.remoteAccessEnabled || !state_.networkOnline || session_ || !state_.systemUsable()) {
    return false;
  }
  // Not a pure query: this branch changes the intent and notifies. Without a pairing, or with
  // standbyLocked set, the missing permission does not end the intent.
  if (state_.pairing && state_.permissions.screenRecording != HostPermissionState::granted && !state_.standbyLocked) {
    state_.remoteAccessEnabled = false;
    state_.recoveryDelayIndex = 0;
    notify();
    return false;
  }
  return true;
}

void HostController::scheduleRemoteAccessRecovery() {
  // At most one timer is pending, and repeated calls do not push back its deadline.
  if (recoveryTimer_.isActive() || !recoveryDue()) return;
  // The list needs at least one delay, as an empty one would make last -1. With three delays last
  // is 2, and a larger index is held there.
  const auto last = static_cast<std::int64_t>(state_.recoveryDelays.size()) - 1;
  Duration wait = state_.recoveryDelays.at(static_cast<std::size_t>(std::clamp<std::int64_t>(
      state_.recoveryDelayIndex, 0, last)));
  if (wait <= Duration::zero()) wait = std::chrono::milliseconds(1);
  // The controller owns the timer, so a strong reference in its callback would be a cycle that
  // keeps the controller alive.
  std::weak_ptr<HostController> weak = weak_from_this();
  recoveryTimer_ = Timer::oneShot(wait, [weak] {
    if (auto controller = weak.lock()) spawn(recoveryTimerFired(controller));
  });
}

Future<void> HostController::recoveryTimerFired(Self self) {
  // Emptied first, so that scheduleRemoteAccessRecovery() does not take the fired timer for a
  // pending one and return early.
  self->recoveryTimer_ = Timer();
  if (!self->recoveryDue()) co_return;
  const auto last = static_cast<std::int64_t>(self->state_.recoveryDelays.size()) - 1;
  // Advanced before the attempt, so a failure waits for the next delay. With three delays the
  // index goes 0, 1, 2 and then stays at 2, repeating the longest-reached entry.
  self->state_.recoveryDelayIndex = std::min(self->state_.recoveryDelayIndex + 1, last);
  co_await startHostingSteps(self, true);
  if (!self->session_ && self->state_.remoteAccessEnabled) self->scheduleRemoteAccessRecovery();
}

Future<void> HostController::recoverRemoteAccess(Self self, std::shared_ptr<session::WebRtcSession> session) {
  auto& state = self->state_;
  // An event from a session already replaced or stopped must not tear down the current one.
  if (!session || session != self->session_) co_return;
  // Evaluated before the stop, which resets inAccountStandby. If Screen Recording is lost outside
  // standby, keep is false and the stop also switches the account's flag off. If only the system
  // is unusable, keep stays true and recover is false: the intent survives, but no timer is armed.
  const bool keep = state.remoteAccessEnabled &&
                    (state.inAccountStandby || state.permissions.screenRecording == HostPermissionState::granted);
  const bool recover = keep && state.systemUsable();
  self->record("recover-remote-access", ValueMap{{"phase", Value(session::toString(session->phase()))},
                                                 {"shouldRecover", Value(recover)},
                                                 {"networkAvailable", Value(state.networkOnline)}});
  if (!state.systemUsable()) self->clearAccountLeaseInMemory();
  co_await stopHostingSteps(self, !keep);
  if (recover) self->scheduleRemoteAccessRecovery();
}

Future<void> HostController::updateHostRemoteAccess(Self self, bool enabled) {
  // Without a loaded device and identity this returns normally, so callers cannot tell it from a
  // successful update.
  if (!self->state_.loadedDeviceId || !self->loadedIdentity_) co_return;
  AccessTokenProvider tokens = self->accessTokenProvider_;
  auto client = self->http_ ? std::make_shared<account_api::AccountApiClient>(
                                  self->controlServer_, tokens,
                                  std::make_shared<account_api::IoAccountApiTransport>(
                                      std::make_shared<SharedHttpClient>(self->http_)))
                            : account_api::AccountApiClient::create(self->controlServer_, tokens);
  // A catch handler may not contain co_await, so exceptions are carried out of the handlers. This
  // also lets the client be closed on both outcomes before the failure is rethrown.
  std::exception_ptr failure;
  try {
    bool unauthorized = false;
    try {
      co_await client->setHostRemoteAccess(enabled, false, *self->state_.loadedDeviceId, *self->loadedIdentity_);
    } catch (const account_api::AccountApiException& error) {
      // Only a 401 earns the second request, made with true as its second argument. An error
      // without a status is rethrown as well, and a second 401 leaves through the outer handler.
      if (error.status() != 401) throw;
      unauthorized = true;
    }
    if (unauthorized) {
      co_await client->setHostRemoteAccess(enabled, true, *self->state_.loadedDeviceId, *self->loadedIdentity_);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  client->close();
  if (failure) std::rethrow_exception(failure);
}

// Gives true once the server accepted the flag and false if the start was overtaken during the
// pause; a lasting failure is thrown.
Future<bool> HostController::enableHostRemoteAccess(Self self, std::int64_t generation) {
  std::exception_ptr failure;
  try {
    co_await updateHostRemoteAccess(self, true);
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  bool transient = false;
  try {
    std::rethrow_exception(failure);
  } catch (const account_api::AccountApiException& error) {
    const auto kind = error.kind();
    const auto status = error.status();
    // A 429 or 503 is tried again, while a 403 is rethrown at once.
    transient = kind == account_api::AccountApiErrorKind::transport || kind == account_api::AccountApiErrorKind::timeout ||
                (status && (*status == 408 || *status == 429 || *status >= 500));
  } catch (const account::AccountAuthException& error) {
    transient = error.isTransientNetworkFailure();
  } catch (...) {
  }
  if (!transient) std::rethrow_exception(failure);
  co_await delay(std::chrono::milliseconds(400));
  // A stop during the pause moves the capture generation. The first request may have taken effect
  // although its reply was lost, so the flag is switched off again without making the caller wait.
  if (!self->captureAllowed(generation)) {
    spawn(setHostRemoteAccessBestEffort(self));
    co_return false;
  }
  // There is no third attempt: a failure here goes to the caller.
  co_await updateHostRemoteAccess(self, true);
  co_return true;
}

Future<void> HostController::setHostRemoteAccessBestEffort(Self self) {
  std::exception_ptr failure;
  try {
    co_await updateHostRemoteAccess(self, false);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    self->record("remote-access-setting-failed",
                 ValueMap{{"enabled", Value(false)},
                          {"errorType", Value(failureTypeOf(failure))}});
  }
}

}  // namespace orvane::host
