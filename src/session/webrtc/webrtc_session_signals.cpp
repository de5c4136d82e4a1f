// Signal intake: which envelopes the session accepts, identity checks,
// duplicates, the order of the signals that change the peer connection, and
// the end of the session's authorisation.
#include <cstdlib>

#include "core/async/spawn.h"
#include "core/errors.h"
#include "core/text.h"
#include "protocol/field_readers.h"
#include "session/diagnostics/diagnostic_schema.h"
#include "session/webrtc/session_negotiation_exception.h"
#include "session/webrtc/session_signal_kinds.h"
#include "session/webrtc/webrtc_session.h"

namespace orvane::session {

using protocol::ProtocolEnvelope;
using protocol::SignalType;

namespace {

// Entries are compared with text that normalizeAuthorizationMarker has already reduced, so they
// must be lowercase words joined by single underscores. An entry such as "session-revoked" could
// never match.
constexpr std::string_view kRevokedMarkers[] = {"authorization_revoked", "session_revoked",
                                                "pairing_revoked",       "account_session_ended",
                                                "account_session_replaced", "revoked"};
constexpr std::string_view kExpiredMarkers[] = {"authorization_expired", "session_expired", "room_expired",
                                                "lease_expired",         "account_access_ended", "expired"};

// Turns free text into a marker: letters are lowercased and a run of other characters becomes one
// underscore, with none left at the ends. For example "Room -- expired!" becomes "room_expired_"
// in the loop and "room_expired" after the cut. Bytes outside ASCII count as separators too.
std::string normalizeAuthorizationMarker(std::string_view text) {
  const std::string lower = asciiLower(trimUnicode(text));
  std::string out;
  bool inRun = false;
  for (char c : lower) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (kept) {
      out.push_back(c);
      inRun = false;
    } else if (!inRun) {
      out.push_back('_');
      inRun = true;
    }
  }
  const auto first = out.find_first_not_of('_');
  // Text without a letter or digit leaves nothing to cut, and substr would throw on a start of
  // npos.
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

std::string terminationReasonName(SessionAuthorizationTerminationReason reason) {
  return reason == SessionAuthorizationTerminationReason::expired ? "expired" : "revoked";
}

// N is deduced from the array, so a marker list can grow without a separate count to keep in step.
template <std::size_t N>
bool isOneOf(const std::string& marker, const std::string_view (&markers)[N]) {
  for (auto candidate : markers) {
    if (marker == candidate) return true;
  }
  return false;
}

}  // namespace

// Builds the envelope, signs it for the known peer when identity is required, and hands it to
// signaling. Without a complete identity it throws before anything is sent.
Task<void> WebRtcSession::sendSignal(SignalType type, ValueMap payload) {
  auto self = shared_from_this();
  auto envelope = ProtocolEnvelope::create(sessionId_, deviceId_, type, std::move(payload));
  if (identityRequired_) {
    if (!peerDeviceId_ || !peerPublicKey_ || !identity_) {
      throw StateError("The verified peer identity is unavailable");
    }
    envelope = co_await identity_->signEnvelope(envelope, *peerDeviceId_);
  }
  co_await signaling_->send(envelope);
  // Recorded only once the send has completed, so a failed send leaves no "signal-sent" entry.
  if (isRecoverySignal(type)) debugRecovery("signal-sent", ValueMap{{"signalType", std::string(signalTypeName(type))}});
}

// Signals of an ordered type wait for their turn in the chain; others are handled directly and may
// overtake queued ones.
Future<void> WebRtcSession::dispatchSignal(const ProtocolEnvelope& envelope) {
  if (isOrderedSignal(envelope.type())) return enqueueSignal(envelope);
  return handleSignalSafely(envelope);
}

// The new step waits on the current tail and then becomes the tail itself. With signals A, B and
// C, B waits for A and C waits for B, so no two chained signals are handled at the same time.
Future<void> WebRtcSession::enqueueSignal(ProtocolEnvelope envelope) {
  auto step = runChainedSignal(signalChain_, std::move(envelope));
  signalChain_ = step;
  return step;
}

Task<void> WebRtcSession::runChainedSignal(Future<void> previous, ProtocolEnvelope envelope) {
  auto self = shared_from_this();
  try {
    co_await previous;
  } catch (...) {
    // A failed step never blocks the next one.
  }
  try {
    // handleSignalSafely reports failures of the handler itself. What can still escape, such as an
    // error from the recovery at its end, is caught here so that this step completes normally.
    co_await handleSignalSafely(std::move(envelope));
  } catch (...) {
    debugRecovery("signal-queue-failed", ValueMap{{"errorType", errorTypeOf(std::current_exception())}});
    if (!closed_) emit(SessionPhase::failed, std::string(status_text::kSignalChainFailed));
  }
}

Task<void> WebRtcSession::handleSignalSafely(ProtocolEnvelope envelope) {
  auto self = shared_from_this();
  const std::string typeName(signalTypeName(envelope.type()));
  if (isRecoverySignal(envelope.type())) {
    debugRecovery("signal-received", ValueMap{{"signalType", typeName},
                                              {"sender", envelope.senderDeviceId() == "server" ? "server" : "peer"}});
  }
  std::exception_ptr failure;
  try {
    co_await handleSignal(std::move(envelope));
  } catch (...) {
    // C++ does not allow co_await inside a catch block, so the error is stored here and sorted
    // afterwards. The recovery that has to be awaited then runs outside any handler.
    failure = std::current_exception();
  }
  if (!failure) co_return;
  try {
    std::rethrow_exception(failure);
  } catch (const SessionNegotiationException& negotiation) {
    debugRecovery("signal-handler-negotiation-failed",
                  ValueMap{{"signalType", typeName},
                           {"errorType", errorTypeOf(negotiation.engineError())},
                           {"recoverable", everConnected_}});
    if (closed_) co_return;
    // A failed negotiation is final only if the peers were never connected. After an earlier
    // connection control falls through to the recovery below instead of reporting failure.
    if (!everConnected_) {
      emit(SessionPhase::failed, std::string(status_text::kNegotiationFailed));
      co_return;
    }
  } catch (...) {
    debugRecovery("signal-handler-failed", ValueMap{{"signalType", typeName}, {"errorType", errorTypeOf(failure)}});
    if (!closed_) emit(SessionPhase::failed, errorTextOf(failure));
    co_return;
  }
  co_await handleRecoverableNegotiationFailure();
}

// Returns false for an id that is already known. The set answers the lookup and the deque keeps
// arrival order, so both must change together. Beyond the limit the oldest id is dropped and would
// count as new again.
bool WebRtcSession::rememberMessage(const std::string& messageId) {
  if (!remembered_.insert(messageId).second) return false;
  rememberedOrder_.push_back(messageId);
  if (rememberedOrder_.size() > kMaxRememberedMessageIds) {
    remembered_.erase(rememberedOrder_.front());
    rememberedOrder_.pop_front();
  }
  return true;
}

// Keeps a copy of a signal until the peer identity is configured. The limit is tested before the
// duplicate search, so once the list is full even a repeated id throws.
void WebRtcSession::holdBack(const ProtocolEnvelope& envelope) {
  if (heldSignals_.size() >= kMaxHeldSignals) {
    throw StateError("Too many signals arrived before identity verification");
  }
  for (const auto& held : heldSignals_) {
    if (held.messageId() == envelope.messageId()) return;
  }
  heldSignals_.push_back(envelope);
}

Task<void> WebRtcSession::handleSignal(ProtocolEnvelope envelope) {
  auto self = shared_from_this();
  if (closed_) co_return;
  if (envelope.sessionId() != sessionId_) co_return;
  if (envelope.senderDeviceId() == deviceId_) co_return;
  // Server signals branch off before the hold-back, so a server hang-up takes effect even while
  // the peer identity is still unknown.
  if (envelope.senderDeviceId() == "server") {
    co_await handleServerSignal(std::move(envelope));
    co_return;
  }
  // The envelope is stored before its time and signature are checked. It passes through this
  // method again on replay, and those checks happen then.
  if (identityRequired_ && (!peerDeviceId_ || !peerPublicKey_)) {
    holdBack(envelope);
    co_return;
  }
  if (peerDeviceId_ && envelope.senderDeviceId() != *peerDeviceId_) {
    throw StateError("A signaling message used the wrong device identity");
  }
  if (identityRequired_) {
    const std::int64_t nowMs = Loop::current().utcNowMicroseconds() / 1000;
    // The sender's time is not yet authenticated and may be any integer:
    // compare it against bounds that cannot overflow.
    const std::int64_t sentAtMs = envelope.sentAtMs();
    if (sentAtMs < nowMs - kMaxClockSkewMs || sentAtMs > nowMs + kMaxClockSkewMs) {
      throw StateError("A signaling message is outside the accepted time window");
    }
    const bool valid = co_await DeviceIdentity::verifyEnvelope(envelope, deviceId_, *peerPublicKey_);
    // The session may have been closed while the verification was suspended, and a closed session
    // must not act on the signal or report an error.
    if (closed_) co_return;
    if (!valid) throw StateError("A signaling message failed identity verification");
  }
  // Ids are recorded only after the checks above, so a rejected message does not use up its id and
  // a valid one with the same id is still handled.
  if (!rememberMessage(envelope.messageId())) co_return;
  const ValueMap& payload = envelope.payload();
  switch (envelope.type()) {
    case SignalType::peerJoined:
      throw StateError("Only the control server can announce a peer");
    // The offer is only recorded; its description is not applied to the peer connection.
    case SignalType::offer:
      debugRecovery("peer-offer-received");
      break;
    case SignalType::answer:
      co_await acceptAnswer(payload);
      break;
    case SignalType::iceCandidate:
      co_await acceptCandidate(payload);
      break;
    case SignalType::hangUp:
      debugRecovery("peer-hang-up-received");
      co_await close(SessionCloseReason::peer, false);
      break;
    case SignalType::ping: {
      const Value* flag = payload.find("requestIceRestart");
      // Only a boolean true asks for a restart. A missing field or a value of another type counts
      // as false.
      const bool requestsRestart = flag && flag->isBool() && flag->asBool();
      debugRecovery("peer-ping-received", ValueMap{{"requestsIceRestart", requestsRestart}});
      ValueMap pong{{"replyTo", envelope.messageId()}};
      co_await sendSignal(SignalType::pong, std::move(pong));
      // The pong goes out before the restart begins, and closed_ is read again because the session
      // may have closed during the send.
      if (requestsRestart && !closed_) handlePeerIceRestartRequest();
      break;
    }
    case SignalType::pong:
      (void)protocol::optionalString(payload, "replyTo");
      break;
    case SignalType::hello:
      debugRecovery("peer-hello-received");
      co_await handlePeerHello(payload);
      break;
    default:
      break;
  }
}

Task<void> WebRtcSession::handleServerSignal(ProtocolEnvelope envelope) {
  auto self = shared_from_this();
  // A server envelope that carries a signature is dropped without a status and before its id is
  // remembered.
  if (envelope.signature()) co_return;
  if (!rememberMessage(envelope.messageId())) co_return;
  const ValueMap& payload = envelope.payload();
  switch (envelope.type()) {
    case SignalType::peerJoined: {
      debugRecovery("server-peer-joined");
      const auto announced = protocol::optionalString(payload, "deviceId");
      // Only a contradiction is an error: an announcement without a device id, or one made before
      // the peer is known, passes.
      if (announced && peerDeviceId_ && *announced != *peerDeviceId_) {
        throw StateError("The control server announced the wrong peer");
      }
      break;
    }
    case SignalType::hangUp: {
      // A hang-up with a known marker ends the authorisation; without one it is an ordinary close
      // with the peer as the reason.
      if (auto termination = serverAuthorizationTermination(payload)) {
        co_await terminateAuthorization(std::move(*termination));
      } else {
        debugRecovery("server-hang-up-received");
        co_await close(SessionCloseReason::peer, false);
      }
      break;
    }
    case SignalType::error: {
      auto termination = serverAuthorizationTermination(payload);
      // Unlike a hang-up, an error signal has no meaning without a known marker, so it is reported
      // as a failure and does not close the session.
      if (!termination) throw StateError("The control server sent an invalid signal");
      co_await terminateAuthorization(std::move(*termination));
      break;
    }
    default:
      throw StateError("The control server sent an invalid signal");
  }
}

// Looks for a known marker in both "code" and "reason" and returns nullopt when neither matches.
std::optional<SessionAuthorizationTermination> WebRtcSession::serverAuthorizationTermination(
    const ValueMap& payload) const {
  const auto code = protocol::optionalString(payload, "code");
  const auto reason = protocol::optionalString(payload, "reason");
  std::vector<std::string> markers;
  if (code) markers.push_back(normalizeAuthorizationMarker(*code));
  if (reason) markers.push_back(normalizeAuthorizationMarker(*reason));
  auto build = [&](SessionAuthorizationTerminationReason kind, const std::string& marker) {
    SessionAuthorizationTermination termination;
    termination.reason = kind;
    // A code is passed on exactly as received, while a reason standing in for it is passed on
    // normalized: reason "room expired" alone gives "room_expired".
    termination.code = code ? *code : marker;
    return termination;
  };
  // Both fields are tested against the revoked list before the expired one. Code "expired" with
  // reason "revoked" therefore yields revoked, still with the code "expired".
  for (const auto& marker : markers) {
    if (isOneOf(marker, kRevokedMarkers)) return build(SessionAuthorizationTerminationReason::revoked, markers.front());
  }
  for (const auto& marker : markers) {
    if (isOneOf(marker, kExpiredMarkers)) return build(SessionAuthorizationTerminationReason::expired, markers.front());
  }
  return std::nullopt;
}

void WebRtcSession::handleSignalingClose(const SignalingCloseEvent& event) {
  if (auto termination = event.authorizationTermination()) {
    spawn(terminateAuthorization(std::move(*termination)), [](std::exception_ptr) {});
  }
}

Task<void> WebRtcSession::terminateAuthorization(SessionAuthorizationTermination termination) {
  auto self = shared_from_this();
  if (closed_ || authorizationTerminated_) co_return;
  // Set before the first suspension, so a second trigger, such as a socket close following a
  // server hang-up, returns at the check above and the callback runs once.
  authorizationTerminated_ = true;
  ValueMap fields{{"reason", terminationReasonName(termination.reason)}};
  if (termination.code) fields.set("code", safeDiagnosticCode(*termination.code));
  if (termination.webSocketCloseCode) fields.set("webSocketCloseCode", *termination.webSocketCloseCode);
  debugRecovery("session-authorization-terminated", std::move(fields));
  // The close is requested before the callback is called but awaited only at the end, so the
  // callback need not wait for it to finish.
  auto closing = close(SessionCloseReason::local, false);
  if (onAuthorizationTermination_) {
    // Serves both ways the callback can fail: an error from its spawned task and an exception
    // thrown by the call itself. The weak pointer keeps this handler from extending the session's
    // life.
    auto recordFailure = [weak = weak_from_this()](std::exception_ptr error) {
      if (auto session = weak.lock()) {
        session->debugRecovery("authorization-callback-failed", ValueMap{{"errorType", errorTypeOf(error)}});
      }
    };
    try {
      spawn(onAuthorizationTermination_(termination), recordFailure);
    } catch (...) {
      recordFailure(std::current_exception());
    }
  }
  co_await closing;
}

Future<void> WebRtcSession::configurePeerIdentity(std::string peerDeviceId, std::string peerPublicKey) {
  return runConfigurePeerIdentity(std::move(peerDeviceId), std::move(peerPublicKey));
}

// Fixes the peer identity for the rest of the session. A different id or key is refused, and from
// here on phone signals must pass the time and signature checks.
Task<void> WebRtcSession::runConfigurePeerIdentity(std::string peerDeviceId, std::string peerPublicKey) {
  auto self = shared_from_this();
  requireOpen();
  if (isBlank(peerDeviceId) || !DeviceIdentity::isValidPublicKey(peerPublicKey)) {
    throw ProtocolFormatException("The paired device identity is invalid");
  }
  if ((peerDeviceId_ && *peerDeviceId_ != peerDeviceId) || (peerPublicKey_ && *peerPublicKey_ != peerPublicKey)) {
    throw StateError("The paired device identity changed during the session");
  }
  // Repeating the same identity must not send a second hello or replay anything.
  if (identityRequired_ && peerDeviceId_ && peerPublicKey_) co_return;
  peerDeviceId_ = std::move(peerDeviceId);
  peerPublicKey_ = std::move(peerPublicKey);
  identityRequired_ = true;
  // Before activation nothing of the phone's reaches a peer connection:
  // what it sent before approval (a hang-up, candidates for no offer) is
  // stale by then. The host's hello at activation makes the phone introduce
  // itself again.
  if (!activated_) {
    heldSignals_.clear();
    co_return;
  }
  // The hello goes first, so replies caused by the held signals, such as an offer, follow it on
  // the wire.
  co_await sendHello();
  co_await replayHeldSignals();
}

Task<void> WebRtcSession::replayHeldSignals() {
  auto self = shared_from_this();
  // The list is taken out of the member before anything is dispatched, so handling works on a
  // fixed batch.
  auto held = std::move(heldSignals_);
  heldSignals_.clear();
  std::vector<Future<void>> handled;
  handled.reserve(held.size());
  // Everything is dispatched before the first await. This loop never suspends, so ordered signals
  // join the chain in the order they arrived.
  for (const auto& envelope : held) handled.push_back(dispatchSignal(envelope));
  for (auto& future : handled) {
    try {
      co_await future;
    } catch (...) {
      // Each handling reports its own failure.
    }
  }
}

}  // namespace orvane::session
