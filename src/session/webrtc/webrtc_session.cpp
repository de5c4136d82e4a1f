/*
 * Takes the host's end of a WebRTC session from its options to an activated peer connection.
 * Signaling connects first; activation then builds the connection, its video transceiver and its
 * data channels, and only afterwards exchanges hellos. Coroutines hold a shared pointer to the
 * session across their waits and check again afterwards whether it was closed or its connection
 * replaced. Stream callbacks hold weak pointers instead, so a subscription does not keep the
 * session alive. Status changes go through emit, which stores the phase, records it and publishes
 * it.
 */
#include "session/webrtc/webrtc_session.h"

#include <utility>

#include "core/async/spawn.h"
#include "core/errors.h"
#include "session/diagnostics/app_diagnostic_log.h"
#include "session/diagnostics/diagnostic_ids.h"
#include "session/webrtc/build_webrtc_configuration.h"

namespace orvane::session {

namespace {

WebRtcSession::DiagnosticRecorder defaultRecorder(std::string diagnosticSessionId) {
  // The id is moved into the closure, so the recorder does not depend on the lifetime of the
  // caller's string.
  return [id = std::move(diagnosticSessionId)](std::string_view event, const ValueMap& fields) {
    AppDiagnosticLog::instance().record(event, "session", fields, id);
  };
}

// Nobody waits for this flush, so its error is dropped here.
void defaultFlush() { spawn(AppDiagnosticLog::instance().flush(), [](std::exception_ptr) {}); }

std::string drawDiagnosticSessionId(const std::string& given) {
  return given.empty() ? AppDiagnosticLog::instance().createSessionId() : given;
}

// One full-size layer: a scale of 1.0 sends the captured resolution unchanged.
// applyVideoSenderPolicy sets the two limits again on the finished sender.
rtc::RtpEncodingParameters videoEncoding() {
  rtc::RtpEncodingParameters encoding;
  encoding.active = true;
  encoding.maxBitrate = WebRtcSession::kVideoMaxBitrate;
  encoding.maxFramerate = WebRtcSession::kVideoMaxFramerate;
  encoding.numTemporalLayers = 1;
  encoding.scaleResolutionDownBy = 1.0;
  encoding.priority = "low";
  return encoding;
}

}  // namespace

// The three collaborators that are used without a null check later are refused here if missing.
// The session must be owned by a shared_ptr from the start, because its coroutines call
// shared_from_this().
std::shared_ptr<WebRtcSession> WebRtcSession::create(Options options) {
  if (!options.signaling) throw ArgumentError("signaling: a signaling transport is required");
  if (!options.engine) throw ArgumentError("engine: a WebRTC engine is required");
  if (!options.captureController) throw ArgumentError("captureController: a capture controller is required");
  return std::shared_ptr<WebRtcSession>(new WebRtcSession(std::move(options)));
}

// Members are initialised in declaration order, so diagnosticSessionId_ must be declared before
// recordDiagnostic_, whose default recorder copies it. Missing recorder and flush functions fall
// back to the application log.
WebRtcSession::WebRtcSession(Options options)
    : sessionId_(std::move(options.sessionId)),
      deviceId_(std::move(options.deviceId)),
      signaling_(std::move(options.signaling)),
      identity_(std::move(options.identity)),
      capture_(std::move(options.captureController)),
      onAuthorizationTermination_(std::move(options.onAuthorizationTermination)),
      engine_(std::move(options.engine)),
      diagnosticSessionId_(drawDiagnosticSessionId(options.diagnosticSessionId)),
      recordDiagnostic_(options.recordDiagnostic ? std::move(options.recordDiagnostic)
                                                 : defaultRecorder(diagnosticSessionId_)),
      flushDiagnostics_(options.flushDiagnostics ? std::move(options.flushDiagnostics) : defaultFlush),
      stageTraceInstanceId_(createConnectionHealthLogInstanceId()),
      iceServers_(std::move(options.iceServers)),
      peerDeviceId_(std::move(options.peerDeviceId)),
      peerPublicKey_(std::move(options.peerPublicKey)),
      identityRequired_(options.identityRequired),
      endpointInstanceId_(createConnectionHealthLogInstanceId()),
      signalChain_(makeReadyFuture()) {}

WebRtcSession::~WebRtcSession() = default;

// Clears resumeWaiting_, so a caller that wants the flag set must do so after this call. The phase
// is stored and recorded even when the status stream is already closed; only publishing is skipped
// then.
void WebRtcSession::emit(SessionPhase phase, std::string message, std::optional<SessionCloseReason> closeReason) {
  phase_ = phase;
  // Only a drop of the socket makes its return show the waiting status again
  // (set by the signaling-state handling); the first connection does not.
  resumeWaiting_ = false;
  ValueMap fields{{"phase", std::string(toString(phase))}};
  if (closeReason) fields.set("closeReason", std::string(toString(*closeReason)));
  debugRecovery("status", std::move(fields));
  if (statuses_.isClosed()) return;
  statuses_.add(SessionStatus{phase, std::move(message), closeReason});
}

void WebRtcSession::debugRecovery(std::string_view event, ValueMap fields) {
  ValueMap all{{"role", "host"}};
  for (auto& [key, value] : fields) all.set(key, value);
  try {
    recordDiagnostic_(event, all);
  } catch (...) {
    // Recording never fails the session.
  }
}

void WebRtcSession::requireOpen() const {
  if (closed_) throw StateError("The session is closed");
}

// A null connection is not current. The generation is compared as well as the pointer, so a
// callback must belong to the very connection that was set up under that number.
bool WebRtcSession::isCurrent(const std::shared_ptr<rtc::PeerConnection>& connection,
                              std::uint64_t generation) const {
  return !closed_ && connection && connection == peerConnection_ && generation == peerConnectionGeneration_;
}

std::shared_ptr<rtc::MediaStream> WebRtcSession::localStream() const { return capture_->activeStream(); }

Future<void> WebRtcSession::start() { return runStart(); }

Task<void> WebRtcSession::runStart() {
  auto self = shared_from_this();
  co_await connectSignaling();
  co_await activate();
}

Future<void> WebRtcSession::connectSignaling() { return runConnectSignaling(); }

Task<void> WebRtcSession::runConnectSignaling() {
  auto self = shared_from_this();
  requireOpen();
  if (!subscribedToSignaling_) {
    // Set before the first wait, so a second call made while the socket is connecting does not
    // subscribe twice. It stays set if connecting fails, and a retry then takes the shorter path
    // below.
    subscribedToSignaling_ = true;
    emit(SessionPhase::signaling, std::string(status_text::kSignaling));
    std::weak_ptr<WebRtcSession> weak = self;
    // The listeners are in place before connect() is called, so nothing that arrives during
    // connecting is missed.
    signalingMessages_ = signaling_->messages().listen(
        [weak](const protocol::ProtocolEnvelope& envelope) {
          if (auto session = weak.lock()) (void)session->dispatchSignal(envelope);
        },
        [weak](std::exception_ptr error) {
          if (auto session = weak.lock()) {
            if (!session->closed_) session->emit(SessionPhase::failed, errorTextOf(error));
          }
        });
    signalingStates_ = signaling_->states().listen([weak](const SignalingConnectionState& state) {
      if (auto session = weak.lock()) session->handleSignalingState(state);
    });
    signalingCloses_ = signaling_->closeEvents().listen([weak](const SignalingCloseEvent& event) {
      if (auto session = weak.lock()) session->handleSignalingClose(event);
    });
    co_await stageTrace()->measure(ConnectionStage::wssConnect, signaling_->connect());
    // The session may have been closed during the wait, in which case the flag is left alone.
    if (!closed_) signalingConnected_ = true;
    co_return;
  }
  // A later call after a drop or a failed attempt connects again, with the existing listeners and
  // without a new signaling status.
  if (!signalingConnected_) {
    co_await stageTrace()->measure(ConnectionStage::wssConnect, signaling_->connect());
    if (!closed_) signalingConnected_ = true;
  }
}

void WebRtcSession::handleSignalingState(SignalingConnectionState state) {
  if (closed_) return;
  // Indexed by the enum's numeric value, so the names must keep the order of
  // SignalingConnectionState, and a new state needs an entry here.
  static constexpr std::string_view kNames[] = {"disconnected", "connecting", "connected",
                                                "failed",       "authorizationLost", "closed"};
  debugRecovery("signaling-state", ValueMap{{"state", std::string(kNames[static_cast<int>(state)])},
                                            {"peerConnected", peerConnected_}});
  switch (state) {
    case SignalingConnectionState::disconnected:
      signalingConnected_ = false;
      // A drop is shown only while no peer is connected and the session still waits on signaling.
      // For example, waitingForPeer becomes reconnecting with resumeWaiting_ set, and the next
      // connected state returns it to waitingForPeer. A second drop in between still matches
      // through the flag, although the phase is then reconnecting.
      if (!peerConnected_ &&
          (phase_ == SessionPhase::signaling || phase_ == SessionPhase::waitingForPeer || resumeWaiting_)) {
        emit(SessionPhase::reconnecting, std::string(status_text::kReconnecting));
        // Must follow emit, which clears the flag.
        resumeWaiting_ = true;
      }
      break;
    case SignalingConnectionState::connecting:
      break;
    case SignalingConnectionState::connected:
      signalingConnected_ = true;
      // An ICE restart in progress comes before any status: its offer may not have reached the
      // peer over the old socket, so it is sent again.
      if (awaitingIceRestartAnswer_ || makingIceRestartOffer_) {
        if (peerConnection_) {
          spawn(resendPendingLocalOffer(peerConnection_, nullptr, true), [](std::exception_ptr) {});
        }
      } else if (peerConnected_) {
        emit(SessionPhase::connected, std::string(status_text::kConnected));
      } else if (resumeWaiting_) {
        emit(SessionPhase::waitingForPeer, std::string(status_text::kWaitingForPeer));
      }
      break;
    case SignalingConnectionState::failed:
      signalingConnected_ = false;
      // With a peer connected, the media and data channels do not run over this socket, so its
      // failure does not fail the session.
      if (!peerConnected_) emit(SessionPhase::failed, std::string(status_text::kSignalingFailed));
      break;
    case SignalingConnectionState::authorizationLost:
    case SignalingConnectionState::closed:
      signalingConnected_ = false;
      // No waiting status is to be resumed after these two states. They emit nothing here; close
      // events have their own handler.
      resumeWaiting_ = false;
      break;
  }
}

Future<void> WebRtcSession::activate() { return runActivate(); }

Task<void> WebRtcSession::runActivate() {
  auto self = shared_from_this();
  requireOpen();
  // A repeated activation does nothing. The checks are made again after connectSignaling, because
  // the session may have been closed or given a connection during that wait.
  if (peerConnection_ || activated_) co_return;
  co_await connectSignaling();
  requireOpen();
  if (peerConnection_) co_return;
  co_await createPeerConnection();
  auto standby = co_await capture_->prepareStandbyStream();
  captureOwner_ = standby.owner;
  requireOpen();
  co_await addVideoTransceiver(standby.stream);
  videoExpected_ = false;
  // Video and channels are added before any hello goes out, so an offer made in response to the
  // peer's hello can already describe both.
  co_await createHostDataChannels();
  requireOpen();
  activated_ = true;
  // If identity is required and no peer device is known, the hello is held back. Without the
  // requirement, or with a known peer, it is sent at once.
  if (!identityRequired_ || peerDeviceId_) co_await sendHello();
  if (pendingPeerHello_) {
    // The stored hello is moved out and cleared before the wait, so it is handled once even if
    // other work runs meanwhile.
    ValueMap hello = std::move(*pendingPeerHello_);
    pendingPeerHello_.reset();
    co_await handlePeerHello(std::move(hello));
  }
  if (!closed_) emit(SessionPhase::waitingForPeer, std::string(status_text::kWaitingForPeer));
}

// With max-bundle and required RTCP multiplexing, video and data channels share one transport.
// Continual gathering lets ICE find new candidates after the network changes.
ValueMap WebRtcSession::peerConnectionConfiguration() const {
  ValueList servers;
  for (const auto& server : iceServers_) servers.push_back(server.toWebRtcConfiguration());
  return ValueMap{{"iceServers", std::move(servers)},
                  {"sdpSemantics", "unified-plan"},
                  {"bundlePolicy", "max-bundle"},
                  {"rtcpMuxPolicy", "require"},
                  {"iceTransportPolicy", resolveBuildIceTransportPolicy()},
                  {"continualGatheringPolicy", "gather_continually"}};
}

Task<void> WebRtcSession::createPeerConnection() {
  auto self = shared_from_this();
  auto connection = co_await engine_->createPeerConnection(peerConnectionConfiguration());
  // A connection finished after the close was never stored in the session, so it is closed and
  // disposed of here before requireOpen throws.
  if (closed_) {
    co_await connection->close();
    co_await connection->dispose();
    requireOpen();
  }
  ++peerConnectionGeneration_;
  peerConnection_ = connection;
  const std::uint64_t generation = peerConnectionGeneration_;
  std::weak_ptr<WebRtcSession> weak = self;
  std::weak_ptr<rtc::PeerConnection> weakConnection = connection;
  // Each listener asks this guard first. Events of generation 1 that arrive once generation 2 is
  // current get a null session and are ignored. Holding the connection weakly keeps its own
  // listeners from prolonging its life.
  auto guard = [weak, weakConnection, generation]() -> std::shared_ptr<WebRtcSession> {
    auto session = weak.lock();
    auto pc = weakConnection.lock();
    if (!session || !pc || !session->isCurrent(pc, generation)) return nullptr;
    return session;
  };
  peerSubscriptions_.clear();
  peerSubscriptions_.push_back(connection->iceCandidates().listen([guard](const rtc::IceCandidate& candidate) {
    if (auto session = guard()) session->handleLocalCandidate(candidate);
  }));
  peerSubscriptions_.push_back(
      connection->iceGatheringStates().listen([guard](const rtc::IceGatheringState& state) {
        if (auto session = guard()) session->handleIceGatheringState(state);
      }));
  peerSubscriptions_.push_back(
      connection->iceConnectionStates().listen([guard](const rtc::IceConnectionState& state) {
        if (auto session = guard()) session->handleIceConnectionState(state);
      }));
  peerSubscriptions_.push_back(connection->connectionStates().listen([guard](const rtc::PeerConnectionState& state) {
    if (auto session = guard()) session->handlePeerConnectionState(state);
  }));
  peerSubscriptions_.push_back(connection->dataChannels().listen(
      [guard](const std::shared_ptr<rtc::DataChannel>& channel) {
        if (auto session = guard()) {
          session->registerDataChannel(channel);
        } else {
          // A channel from an outdated connection will not be registered, so it is closed instead
          // of being left open.
          spawn(channel->close(), [](std::exception_ptr) {});
        }
      }));
  // The host only sends: incoming media are not used, so tracks are not
  // listened to at all.
}

Task<void> WebRtcSession::addVideoTransceiver(std::shared_ptr<rtc::MediaStream> stream) {
  auto self = shared_from_this();
  auto connection = peerConnection_;
  if (!connection) throw StateError("WebRTC is not initialized");
  rtc::TransceiverInit init;
  init.direction = rtc::TransceiverDirection::sendonly;
  init.sendEncodings.push_back(videoEncoding());
  // Without a stream or video track the transceiver is still created, so videoSender_ exists and
  // videoAttached_ is false.
  std::shared_ptr<rtc::MediaStreamTrack> track;
  if (stream) {
    auto tracks = stream->videoTracks();
    if (!tracks.empty()) {
      track = tracks.front();
      init.streams.push_back(stream);
    }
  }
  auto transceiver = co_await connection->addTransceiver(track, std::move(init));
  // During the wait the session may have closed or changed its connection; a sender of the old
  // connection must not be stored.
  requireOpen();
  if (connection != peerConnection_) throw StateError("WebRTC is not initialized");
  videoSender_ = transceiver->sender();
  videoAttached_ = track != nullptr;
  co_await applyVideoSenderPolicy();
}

Task<void> WebRtcSession::applyVideoSenderPolicy() {
  auto self = shared_from_this();
  auto sender = videoSender_;
  if (!sender) co_return;
  try {
    // The sender's current parameters are read, changed and handed back, because WebRTC expects
    // setParameters to receive the set it last gave out.
    auto parameters = sender->parameters();
    if (parameters.encodings.empty()) co_return;
    for (auto& encoding : parameters.encodings) {
      encoding.maxBitrate = kVideoMaxBitrate;
      encoding.maxFramerate = kVideoMaxFramerate;
    }
    // When bandwidth or processing power runs short, the frame rate is lowered before the picture
    // size, which keeps desktop text legible.
    parameters.degradationPreference = rtc::DegradationPreference::maintainResolution;
    co_await sender->setParameters(std::move(parameters));
  } catch (...) {
    // The policy is a preference; the engine may refuse it.
  }
}

Task<void> WebRtcSession::createHostDataChannels() {
  auto self = shared_from_this();
  struct ChannelPlan {
    const char* label;
    bool ordered;
    std::optional<int> maxRetransmits;
    int id;
  };
  // No retransmit limit means reliable delivery, so control messages arrive complete and in order.
  // Pointer and artwork messages are unordered and retransmitted at most once, so a lost one does
  // not hold up those after it.
  const ChannelPlan plans[] = {{"control", true, std::nullopt, 0}, {"pointer", false, 1, 1}, {"artwork", false, 1, 2}};
  for (const auto& plan : plans) {
    // Read again for each channel, since the previous wait may have outlasted the connection.
    auto connection = peerConnection_;
    if (!connection) throw StateError("WebRTC is not initialized");
    rtc::DataChannelInit init;
    init.ordered = plan.ordered;
    init.maxRetransmits = plan.maxRetransmits;
    init.protocol = "sctp";
    // The channels are announced to the peer in-band, so it need not create matching ones itself.
    init.negotiated = false;
    init.id = plan.id;
    auto channel = co_await connection->createDataChannel(plan.label, init);
    // The new channel belongs to a connection no longer in use, so it is closed first. A closed
    // session then throws from requireOpen, a replaced connection from the line after it.
    if (closed_ || connection != peerConnection_) {
      co_await channel->close();
      requireOpen();
      throw StateError("WebRTC is not initialized");
    }
    registerDataChannel(channel);
  }
}

}  // namespace orvane::session
