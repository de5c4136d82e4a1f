// Starting and stopping hosting: the user's intent on the account, the room
// and the session of a confirmed pairing, the stop (also in the middle of a
// start), and the recovery with its fixed delays.
#include "account/account_auth_exception.h"
#include "account_api/account_api_client.h"
#include "account_api/account_api_exception.h"
#include "account_api/account_api_transport.h"
#include "core/async/loop.h"
#include "core/async/spawn.h"
#include "core/errors.h"
#include "host/controller/host_controller.h"
#include "host/controller/host_texts_lifecycle.h"
#include "host/controller/shared_http_client.h"
#include "session/control_plane/control_plane_exception.h"
#include "session/webrtc/build_webrtc_configuration.h"

namespace orvane::host {
namespace {

// Runs a control-plane operation and closes its client, also on failure.
template <typename T>
Future<T> closingClient(std::shared_ptr<session::ControlPlaneClient> client, Future<T> work) {
  // The failure is kept and thrown again after the close, so one close call serves both outcomes
  // and the client stays open until the work has finished. The optional holds the result without
  // asking for a default constructor of T.
  std::exception_ptr failure;
  std::optional<T> result;
  try {
    result = co_await work;
  } catch (...) {
    failure = std::current_exception();
  }
  client->close();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

}  // namespace

// Sorts a failure by its type, by rethrowing it into a chain of handlers, so the pointer must not
// be null. Known passing troubles give retry, known lasting ones give giveUp, and a type not
// listed gives counted.
RetryDecision classifyRemoteAccessFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const session::ControlPlaneException& failure) {
    const int status = failure.statusCode();
    // Timeouts, rate limits and server errors may pass: 408, 429 and 503 are retried, while 403 or
    // 404 gives up. A 409 is retried only with one of the two codes below, which describe a
    // session still being replaced or closed.
    if (status == 408 || status == 429 || status >= 500) return RetryDecision::retry;
    const auto& code = failure.code();
    if (status == 409 && code && (*code == "account_session_replacing" || *code == "session_closing")) {
      return RetryDecision::retry;
    }
    return RetryDecision::giveUp;
  } catch (const SocketException&) {
    return RetryDecision::retry;
  } catch (const HandshakeException&) {
    return RetryDecision::retry;
  } catch (const TimeoutException&) {
    return RetryDecision::retry;
  } catch (const account_api::AccountApiException& failure) {
    // Without a status no HTTP answer was recorded, so the kind of error decides: a timeout or
    // transport failure is retried and other kinds give up. With a status, the same numbers count
    // as for the control plane, but there is no exception for 409.
    if (!failure.status()) {
      const auto kind = failure.kind();
      return kind == account_api::AccountApiErrorKind::timeout || kind == account_api::AccountApiErrorKind::transport
                 ? RetryDecision::retry
                 : RetryDecision::giveUp;
    }
    const int status = *failure.status();
    return status == 408 || status == 429 || status >= 500 ? RetryDecision::retry : RetryDecision::giveUp;
  } catch (const account::AccountAuthException& failure) {
    return failure.isTransientNetworkFailure() || failure.code() == account::AccountAuthErrorCode::rateLimited
               ? RetryDecision::retry
               : RetryDecision::giveUp;
  } catch (const StateError&) {
    // This is also the type createHostingRoom throws for an unfinished credential rotation or a
    // phone that is no longer authorized, so both are classified as giveUp.
    return RetryDecision::giveUp;
  } catch (const FormatException&) {
    return RetryDecision::giveUp;
  } catch (const PlatformException&) {
    return RetryDecision::giveUp;
  } catch (const ArgumentError&) {
    return RetryDecision::giveUp;
  } catch (const std::out_of_range&) {
    return RetryDecision::giveUp;
  } catch (...) {
    return RetryDecision::counted;
  }
}

// A start remembers captureGeneration and passes it back here after each wait. A different number
// means that capture was interrupted in between, even if the system is usable again by now.
bool HostController::captureAllowed(std::int64_t generation) const {
  return !state_.disposed && state_.systemUsable() && state_.captureGeneration == generation;
}

// Turns the check into an exception, so a start that was overtaken unwinds through its normal
// failure path instead of testing a result at each step.
void HostController::requireCaptureAllowed(std::int64_t generation) const {
  if (!captureAllowed(generation)) throw CaptureInterrupted{};
}

// Stricter than requireCaptureAllowed: switching remote access off also ends the start, even when
// the capture generation has not changed.
void HostController::requireRemoteAccessStartCurrent(std::int64_t generation) const {
  if (!captureAllowed(generation) || !state_.remoteAccessEnabled) throw CaptureInterrupted{};
}

// A room held in account standby is not reported as active, although its ticket may be present in
// the state.
std::optional<session::RoomTicket> HostController::activeTicket() const {
  if (!session_ || state_.inAccountStandby) return std::nullopt;
  return state_.ticket;
}

// The shared pointer is passed by value into the coroutine and lives in its frame, so the
// controller can't be destroyed while the start is suspended.
Future<void> HostController::startHosting() { return startHostingSteps(shared_from_this(), false); }

Future<void> HostController::startFromMenuBar() {
  // When the menu may not start hosting, the caller gets a finished future and no error, the same
  // as after a successful start.
  if (!canStartRemoteAccessFromMenuBar()) return makeReadyFuture();
  return startHosting();
}

// Checks the conditions that need no network, then leads to the locked standby or to a start with
// the confirmed pairing. With resuming set it acts for the recovery: it needs remote access still
// enabled and doesn't reset the recovery counters.
Future<void> HostController::startHostingSteps(Self self, bool resuming) {
  auto& state = self->state_;
  // A second start while a session exists returns quietly, so repeated calls don't open a second
  // room.
  if (state.disposed || self->session_ || (resuming && !state.remoteAccessEnabled)) co_return;
  if (!state.systemUsable()) {
    state.error = self->systemSafetyDescription();
    self->notify();
    co_return;
  }
  // Taken before the first wait. The later steps compare against this value, and reading it later
  // could hide a lock that happened in the meantime.
  const std::int64_t generation = state.captureGeneration;
  // Being offline is shown as an error only to a user who asked for a start. A resume just returns
  // and leaves the error text as it was.
  if (!state.networkOnline) {
    if (!resuming) state.error = kConnectBeforeRemoteAccessText;
    self->notify();
    co_return;
  }
  if (!state.loadedDeviceId || !self->loadedIdentity_) {
    state.error = kIdentityUnavailableText;
    self->notify();
    co_return;
  }
  if (!self->captureAllowed(generation) || (resuming && !state.remoteAccessEnabled)) co_return;
  // The standby branch comes before the permission check, so a computer without a pairing can wait
  // for its phone even when screen recording has not been granted.
  if (!state.pairing) {
    co_await startLockedAccountStandby(self, generation, resuming);
    co_return;
  }
  if (state.permissions.screenRecording != HostPermissionState::granted) {
    state.error = kScreenRecordingRequiredText;
    self->notify();
    co_return;
  }
  // A start by the user begins with a clean record: the count of unknown failures and the delay
  // index go back to 0 and a waiting recovery is cancelled. A resume keeps them, otherwise each
  // attempt would restart the series of delays.
  if (!resuming) {
    state.standbyLocked = false;
    state.consecutiveUnknownFailures = 0;
    state.recoveryDelayIndex = 0;
    self->recoveryTimer_.cancel();
  }
  // Named, not a temporary of the awaited call: the compiler destroys such
  // temporaries of a co_await expression twice.
  Operation operation = [self, generation, resuming] { return hostingStep(self, generation, resuming); };
  co_await runRemoteAccessStart(self, std::move(operation));
}

Future<void> HostController::runRemoteAccessStart(Self self, Operation operation) {
  std::weak_ptr<HostController> weak = self;
  // The handler holds the controller weakly, so it doesn't prolong its life. If the controller is
  // gone, the failure is reported as not claimed.
  ErrorClaim claim = [weak](std::exception_ptr error) {
    auto controller = weak.lock();
    return controller && controller->handleRemoteAccessStartFailure(error);
  };
  co_await runBusySteps(self, std::move(operation), std::move(claim));
  // Looks at the outcome rather than at an error: if there is no session but remote access is
  // still wanted, a recovery is scheduled, whichever way the steps ended.
  if (!self->session_ && self->state_.remoteAccessEnabled) self->scheduleRemoteAccessRecovery();
}

// Brings up one session: the account's switch, a clean capture state, the room, then the session
// and its helpers. After the waits it asks again whether the start is still current, because a
// lock or a stop can run while this coroutine is suspended.
Future<void> HostController::hostingStep(Self self, std::int64_t generation, bool resuming) {
  auto& state = self->state_;
  if (state.disposed || state.captureGeneration != generation) throw CaptureInterrupted{};
  if (!resuming) {
    // The local flag is set only after the account call has succeeded and capture is still
    // allowed. If capture was interrupted during the call, the account is updated in a spawned
    // task, so the interruption is thrown without waiting for the network.
    if (!co_await enableHostRemoteAccess(self, generation)) co_return;
    if (!self->captureAllowed(generation)) {
      spawn(setHostRemoteAccessBestEffort(self));
      throw CaptureInterrupted{};
    }
    state.remoteAccessEnabled = true;
    self->notify();
  }
  self->requireRemoteAccessStartCurrent(generation);
  self->requireCaptureAllowed(generation);
  // The previous selection and capture are cleared before a new room is made, so the new session
  // doesn't begin with a source chosen for the old one.
  state.selectedSource.reset();
  self->clearPreview();
  if (self->capture_) co_await self->capture_->stopCapture();
  self->sourceRefreshTimer_.cancel();
  self->notify();

  // The same client is given to the room steps and to closingClient, which closes it once those
  // steps are done or have failed.
  auto client = self->controlPlaneClient();
  const session::RoomTicket ticket =
      co_await closingClient(client, createHostingRoom(self, client, resuming));
  state.ticket = ticket;
  // The room may have been created while the system was being locked. The pending pairing is moved
  // out and the state cleared before the wait, so code that runs during the revocation no longer
  // finds the dropped room.
  if (!self->captureAllowed(generation)) {
    auto dropped = std::exchange(state.pendingPairing, std::nullopt);
    state.ticket.reset();
    state.bootstrapUsesHostKey = false;
    if (dropped) co_await revokePairingBestEffort(self, *dropped);
    throw CaptureInterrupted{};
  }
  // The ticket is checked against the confirmed pairing if there is one, otherwise against the
  // pending one that createHostingRoom has just stored.
  self->validateRoomIdentity(ticket, state.pairing ? state.pairing : state.pendingPairing);

  // Identities are required when the ticket says so, or when the pending pairing was made with
  // this host's own key although the ticket doesn't ask for it.
  const bool verified = ticket.identityRequired();
  auto session = self->buildSession(ticket, session::resolveBuildIceServers(ticket.iceServers()),
                                    verified || state.bootstrapUsesHostKey);
  self->session_ = session;
  // Each session gets a higher number, which is handed to its control handlers, so handleControl
  // can tell a message for an earlier session from one for the current session.
  const std::int64_t sessionGeneration = ++state.sessionGeneration;
  std::exception_ptr failure;
  // The exception is stored because C++ doesn't allow co_await inside a catch handler, and the
  // cleanup has to be awaited before the failure goes on to the caller.
  try {
    self->wireSession(session, sessionGeneration);
    self->requireCaptureAllowed(generation);
    // Compared again before and after the refresher starts, since the session may have been
    // replaced or removed meanwhile. In that case the remaining steps are skipped, and the later
    // owner of session_ is left alone.
    if (self->session_ == session) {
      self->credentialRefresher_ = self->newCredentialRefresher(session, ticket);
      self->credentialRefresher_->start();
      if (self->session_ == session) {
        co_await session->start();
        // A lock during the session's start is caught here. The exception leads to the cleanup
        // below, so the preview is not shown for an interrupted session.
        self->requireCaptureAllowed(generation);
        self->showCapturePreview();
        if (self->captureActive()) self->startSourceRefreshTimer();
        // Only a pairing that is still pending needs polling; a room for a confirmed pairing
        // starts no such timer.
        if (state.pendingPairing) self->startPairingRefreshTimer();
        state.error.reset();
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await cleanUpFailedHosting(self);
    std::rethrow_exception(failure);
  }
}

// The room of a start with a confirmed pairing: rotated first when due, and
// an account room when a user start finds the paired room refused.
Future<session::RoomTicket> HostController::createHostingRoom(Self self,
                                                              std::shared_ptr<session::ControlPlaneClient> client,
                                                              bool resuming) {
  auto& state = self->state_;
  const bool hadPairing = state.pairing.has_value();
  auto rotated = co_await rotatePairingCredentialBestEffort(self, client);
  // The rotation may itself clear the pairing. If the pairing is still there but was not rotated,
  // the start fails; if it is gone, an account room is made instead.
  if (hadPairing && state.pairing && !rotated) throw StateError(kPairingRecoveryInProgressText);
  bool accountRoom = !state.pairing;
  if (!accountRoom) {
    std::exception_ptr refusal;
    try {
      auto ticket = co_await client->createPairedRoom(*state.loadedDeviceId, state.localDeviceName, *state.pairing);
      // An account-v1 ticket can carry a renewed pairing, which replaces the one in the state.
      // Other tickets leave the known pairing untouched.
      if (ticket.sessionModel() == session::SessionModel::accountV1 && ticket.pairing()) state.pairing = ticket.pairing();
      state.pendingPairing.reset();
      state.bootstrapUsesHostKey = false;
      co_return ticket;
    } catch (const session::ControlPlaneException& failure) {
      const auto& code = failure.code();
      // Only these three codes mean that the pairing itself is refused. Other failures, and those
      // without a code, are passed on with the pairing kept, so a passing server error doesn't
      // cost the user the pairing.
      if (!code || (*code != "revoked" && *code != "expired" && *code != "pairing_not_found")) throw;
      refusal = std::current_exception();
    }
    // Placed after the catch block because co_await isn't allowed inside one. The refused pairing
    // is cleared even on a resume, which then stops with an error; only a start by the user goes
    // on to a new account room.
    co_await clearPersistedPairing(self);
    if (resuming) throw StateError(kPairedPhoneNoLongerAuthorizedText);
  }
  auto ticket = co_await client->createRoom(*state.loadedDeviceId, state.localDeviceName);
  state.pendingPairing = ticket.pairing();
  // True only when the pairing names a local key and that key equals this host's. A ticket without
  // a pairing, or a pairing without a key, gives false.
  state.bootstrapUsesHostKey = ticket.pairing() && ticket.pairing()->localPublicKey() &&
                               *ticket.pairing()->localPublicKey() == self->identity_.publicKey();
  co_return ticket;
}

std::shared_ptr<session::WebRtcSession> HostController::buildSession(const session::RoomTicket& ticket,
                                                                     std::vector<protocol::IceServer> iceServers,
                                                                     bool identitiesRequired) {
  // The device id and the loaded identity are dereferenced without a check, so both must be
  // present. startHostingSteps refuses to begin without them.
  auto transport = session::WebSocketSignalingTransport::create(
      ticket.socketUri(), ticket.socketHeaders(*state_.loadedDeviceId), signalingConnector_);
  session::WebRtcSession::Options options;
  options.captureController = sessionCapture_;
  options.deviceId = *state_.loadedDeviceId;
  options.iceServers = std::move(iceServers);
  options.identity = std::make_shared<const session::DeviceIdentity>(*loadedIdentity_);
  // The peer's id and key are passed only when the ticket requires identities. With a bootstrap
  // pairing, identityRequired can therefore be true while no peer is named yet.
  if (ticket.identityRequired()) {
    options.peerDeviceId = ticket.peerDeviceId();
    options.peerPublicKey = ticket.peerPublicKey();
  }
  options.identityRequired = identitiesRequired;
  options.sessionId = ticket.sessionId();
  options.signaling = std::move(transport);
  options.engine = engine_;
  if (flushDiagnostics_) options.flushDiagnostics = flushDiagnostics_;
  // The callback is given before the session exists; it reaches the session
  // through a handle filled in once the session is built.
  auto holder = std::make_shared<std::weak_ptr<session::WebRtcSession>>();
  // Weak references on both sides avoid a cycle: the controller owns the session, and the session
  // keeps this callback. If either is gone, the termination is treated as already handled.
  std::weak_ptr<HostController> weak = weak_from_this();
  options.onAuthorizationTermination = [weak, holder](const session::SessionAuthorizationTermination& termination) {
    auto controller = weak.lock();
    auto target = holder->lock();
    if (!controller || !target) return makeReadyFuture();
    return handleSessionAuthorizationTermination(controller, target, termination);
  };
  auto session = session::WebRtcSession::create(std::move(options));
  *holder = session;
  // Remembers which room id belongs to this session, next to the session itself.
  sessionRoom_ = {session, ticket.sessionId()};
  return session;
}

void HostController::renewControlRouting(const std::shared_ptr<session::WebRtcSession>& session,
                                         std::int64_t generation, bool recoverOnStreamError) {
  // The old processor is closed before its successor is stored, and the old subscription is
  // cancelled before the new one is made, so a message is not handled by two processors.
  if (controlProcessor_) controlProcessor_->close();
  controlProcessor_ = newControlProcessor(session, generation);
  std::weak_ptr<HostController> weak = weak_from_this();
  std::weak_ptr<session::WebRtcSession> weakSession = session;
  controlMessageSubscription_.cancel();
  controlMessageSubscription_ = session->controlMessages().listen(
      [weak](const protocol::ControlMessage& message) {
        auto controller = weak.lock();
        // The processor is looked up for each message rather than captured, so the message goes to
        // the current one and is dropped if there is none.
        if (controller && controller->controlProcessor_) controller->controlProcessor_->add(message);
      },
      [weak, weakSession, recoverOnStreamError](std::exception_ptr) {
        auto controller = weak.lock();
        auto target = weakSession.lock();
        // An error from a session that has since been replaced is ignored, so it can't put a text
        // over the state of the new session or start a recovery for it.
        if (!controller || !target || controller->session_ != target) return;
        controller->state_.error = kControlDataUnverifiedText;
        controller->notify();
        if (!recoverOnStreamError) return;
        // Never inside the stream's callback: in a later turn of the loop.
        Loop::current().postLater([controller, target] { spawn(recoverRemoteAccess(controller, target)); });
      });
}

// Connects the session's streams to the controller. hostingStep calls this before
// session->start(), so that status changes and messages during the start already have listeners.
// The listeners hold the controller and the session weakly and do nothing once these are gone.
void HostController::wireSession(const std::shared_ptr<session::WebRtcSession>& session, std::int64_t generation) {
  // A new session's control messages are numbered afresh. Keeping the old numbers would measure
  // the phone's first messages against those of the previous session.
  sequenceGate_.reset();
  std::weak_ptr<HostController> weak = weak_from_this();
  std::weak_ptr<session::WebRtcSession> weakSession = session;
  statusSubscription_ = session->statuses().listen([weak, weakSession](const session::SessionStatus& status) {
    auto controller = weak.lock();
    auto target = weakSession.lock();
    if (controller && target) controller->handleSessionStatus(target, status, true);
  });
  renewControlRouting(session, generation, true);
  // Cleared before the subscription is made, so a ready event delivered at once is not overwritten
  // afterwards.
  state_.dataChannelReady = false;
  dataChannelReadySubscription_ = session->dataChannelReady().listen([weak, weakSession](const bool& ready) {
    auto controller = weak.lock();
    auto target = weakSession.lock();
    // The handler is a coroutine while the stream's callback is synchronous, so it is spawned. It
    // receives strong references, which keep both objects alive until it ends.
    if (controller && target) spawn(handleDataChannelReady(controller, target, ready));
  });
  diagnosticsSubscription_ = session->diagnostics().listen([weak](const session::ConnectionDiagnostics& sample) {
    auto controller = weak.lock();
    if (!controller) return;
    controller->state_.diagnostics = sample;
    controller->notify();
  });
}

std::shared_ptr<ControlMessageProcessor> HostController::newControlProcessor(
    const std::shared_ptr<session::WebRtcSession>& session, std::int64_t generation) {
  std::weak_ptr<HostController> weak = weak_from_this();
  std::weak_ptr<session::WebRtcSession> weakSession = session;
  // The processor gets four callbacks: one carries out a message, one sends its acknowledgement,
  // one reports a failure, and one supplies the last sequence number the gate has seen outside the
  // processor's own.
  return ControlMessageProcessor::create(
      [weak, weakSession, generation](const protocol::ControlMessage& message) {
        auto controller = weak.lock();
        auto target = weakSession.lock();
        if (!controller || !target) {
          // A missing controller or session gives a failed future, not an acknowledgement, so the
          // action is never reported to the phone as carried out.
          return makeFailedFuture<protocol::ControlAcknowledgement>(
              std::make_exception_ptr(StateError("The host controller was disposed")));
        }
        return controller->handleControl(target, generation, message);
      },
      [weakSession](const protocol::ControlAcknowledgement& acknowledgement) {
        auto target = weakSession.lock();
        // With the session gone there is nowhere to send the acknowledgement, so it is dropped
        // without an error.
        if (!target) return makeReadyFuture();
        return target->sendControlAcknowledgement(acknowledgement);
      },
      [weak, weakSession](std::exception_ptr) {
        auto controller = weak.lock();
        auto target = weakSession.lock();
        if (!controller || !target || controller->session_ != target) return;
        controller->state_.error = kRemoteActionFailedText;
        controller->notify();
      },
      [weak] {
        auto controller = weak.lock();
        return controller ? controller->sequenceGate_.lastOtherSequence() : std::int64_t{0};
      });
}

std::shared_ptr<session::SessionCredentialRefresher> HostController::newCredentialRefresher(
    const std::shared_ptr<session::WebRtcSession>& session, const session::RoomTicket& ticket) {
  std::weak_ptr<HostController> weak = weak_from_this();
  std::weak_ptr<session::WebRtcSession> weakSession = session;
  // The refresher loads credentials through the controller and hands new ICE servers to the
  // session, but owns neither. The ticket is copied into the loading callback, so a later change
  // of state_.ticket doesn't redirect a refresh to another room.
  return session::SessionCredentialRefresher::create(
      ticket,
      [weak, ticket]() -> Future<session::SessionCredentials> {
        auto controller = weak.lock();
        if (!controller) {
          return makeFailedFuture<session::SessionCredentials>(
              std::make_exception_ptr(StateError("The host controller was disposed")));
        }
        return loadSessionCredentials(controller, ticket);
      },
      [weakSession](std::vector<protocol::IceServer> servers, bool restartIce) -> Future<void> {
        auto target = weakSession.lock();
        if (!target) return makeReadyFuture();
        // Refreshed servers pass through the same resolveBuildIceServers as those of the first
        // configuration, so both follow the same rules.
        return target->updateIceServers(session::resolveBuildIceServers(servers), restartIce);
      },
      [weak, weakSession](session::SessionAuthorizationTermination termination) -> Future<void> {
        auto controller = weak.lock();
        auto target = weakSession.lock();
        if (!controller || !target) return makeReadyFuture();
        return handleSessionAuthorizationTermination(controller, target, std::move(termination));
      });
}

// Opens a client for this one refresh and closes it through closingClient. The controller and
// ticket are taken by value, so both outlive the wait.
Future<session::SessionCredentials> HostController::loadSessionCredentials(Self self, session::RoomTicket ticket) {
  auto client = self->controlPlaneClient();
  co_return co_await closingClient(client, client->refreshSessionCredentials(*self->state_.loadedDeviceId, ticket));
}

void HostController::cancelSessionSubscriptions() {
  statusSubscription_.cancel();
  controlMessageSubscription_.cancel();
  dataChannelReadySubscription_.cancel();
  diagnosticsSubscription_.cancel();
}

// Undoes what hostingStep had set up before it failed. It doesn't touch remoteAccessEnabled, so
// runRemoteAccessStart can still see that hosting is wanted and schedule a recovery.
Future<void> HostController::cleanUpFailedHosting(Self self) {
  auto& state = self->state_;
  auto pending = state.pendingPairing;
  // Each member is emptied before its object is closed, so code that runs because of the close
  // finds no refresher, session or processor to use. The pending pairing was copied first, since
  // it is cleared further down.
  if (self->credentialRefresher_) std::exchange(self->credentialRefresher_, nullptr)->close();
  auto session = std::exchange(self->session_, nullptr);
  self->cancelSessionSubscriptions();
  if (self->controlProcessor_) std::exchange(self->controlProcessor_, nullptr)->close();
  state.dataChannelReady = false;
  state.diagnostics = session::ConnectionDiagnostics::initial();
  if (session) {
    // A failing close is swallowed: the rest of the cleanup must still run, and the caller is to
    // see the failure that led here, not this one.
    try {
      co_await session->close(session::SessionCloseReason::local, false);
    } catch (...) {
    }
  }
  state.ticket.reset();
  state.pendingPairing.reset();
  state.bootstrapUsesHostKey = false;
  // The network call comes last, when the local state is already clear, so a new start during this
  // wait doesn't have its own ticket or pending pairing wiped.
  if (pending) co_await revokePairingBestEffort(self, *pending);
}
}  // namespace orvane::host
