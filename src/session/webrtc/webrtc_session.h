// The host side of one remote session: one room on the signaling server, one
// peer connection to the user's phone, one send-only video track and three
// data channels. The host controller creates one per hosting attempt, listens
// to its streams and closes it when hosting stops, fails or is replaced.
//
// Everything runs on the loop thread. Every coroutine keeps the session
// alive, and after each wait re-checks that the session is open and that the
// peer connection and its generation are still the ones it started with.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/async/future.h"
#include "core/async/loop.h"
#include "core/async/stream.h"
#include "core/async/timer.h"
#include "core/value.h"
#include "protocol/assets.h"
#include "protocol/control_acknowledgement.h"
#include "protocol/control_message.h"
#include "protocol/ice_server.h"
#include "protocol/protocol_envelope.h"
#include "protocol/remote_application.h"
#include "protocol/remote_source.h"
#include "rtc/peer_connection.h"
#include "rtc/webrtc_engine.h"
#include "session/identity/device_identity.h"
#include "session/diagnostics/connection_diagnostics.h"
#include "session/diagnostics/connection_health_accumulator.h"
#include "session/diagnostics/connection_stage_trace.h"
#include "session/diagnostics/ice_gathering_diagnostics.h"
#include "session/diagnostics/rtc_stats_analyzer.h"
#include "session/transport/session_authorization_termination.h"
#include "session/transport/signaling_close_event.h"
#include "session/transport/websocket_signaling_transport.h"
#include "session/webrtc/session_status.h"
#include "session/webrtc/session_video_capture.h"
#include "session/webrtc/webrtc_session_limits.h"

namespace orvane::session {

// Data that arrives on a channel runs from handleDataMessage through handlePacket into
// controlMessages_, and callers see it only through the stream accessors. Data packets going out
// pass through sendDataPacket, which throws unless the chosen channel is open. Public calls with
// longer work hand it to a private coroutine, as sendSourceList does with runSendSourceList.
// Channel callbacks hold the session weakly and the sending coroutines hold it strongly, so both
// depend on the object being owned by a shared_ptr. The private constructor and the create
// function keep callers to that ownership.
class WebRtcSession : public WebRtcSessionLimits, public std::enable_shared_from_this<WebRtcSession> {
 public:
  using DiagnosticRecorder = std::function<void(std::string_view event, const ValueMap& fields)>;
  using AuthorizationTerminationCallback = std::function<Future<void>(const SessionAuthorizationTermination&)>;

  // Most of these values have a field of their own in the session. The ones listed there as fixed
  // are const, while the ICE servers, the peer's device id and key and the identity requirement
  // have non-const counterparts and can take new values during the session.
  struct Options {
    std::shared_ptr<SessionVideoCapture> captureController;
    std::string deviceId;
    std::vector<protocol::IceServer> iceServers;
    std::shared_ptr<const DeviceIdentity> identity;
    AuthorizationTerminationCallback onAuthorizationTermination;
    // Optional because a session can be set up before the peer is known; the pair can be supplied
    // later through configurePeerIdentity.
    std::optional<std::string> peerDeviceId;
    std::optional<std::string> peerPublicKey;
    bool identityRequired = false;
    std::string sessionId;
    std::shared_ptr<WebSocketSignalingTransport> signaling;
    // The peer-connection factory.
    std::shared_ptr<rtc::WebRtcEngine> engine;
    // Where the "session" records go; the process's diagnostic log when
    // empty. Receives the event and its fields ("role" first).
    DiagnosticRecorder recordDiagnostic;
    // Asked at close to write the records out, without waiting; flushes the
    // process's diagnostic log when empty.
    std::function<void()> flushDiagnostics;
    // Drawn from the process's diagnostic log when empty.
    std::string diagnosticSessionId;
  };

  // The only way for outside code to get a session. It has to hand back a shared_ptr, because
  // shared_from_this throws std::bad_weak_ptr on an object that no shared_ptr owns, and the
  // sending coroutines call it first.
  static std::shared_ptr<WebRtcSession> create(Options options);
  // A copy would hold the same channels as the first session, while the registered callbacks would
  // still lead to the first one only. Declaring the copy operations deleted also leaves the class
  // without move operations, so a session stays at one address.
  WebRtcSession(const WebRtcSession&) = delete;
  WebRtcSession& operator=(const WebRtcSession&) = delete;
  // Channel callbacks don't keep the session alive, but a coroutine that is still waiting on a
  // send does. Destruction can therefore come later than the moment the owner lets go of its
  // pointer.
  ~WebRtcSession();

  // connectSignaling, then activate.
  Future<void> start();
  Future<void> connectSignaling();
  Future<void> activate();

  // The accessors hand out the listening side only; the controllers stay private, so outside code
  // can't add events or close them.
  Stream<SessionStatus> statuses() const { return statuses_.stream(); }
  // Carries errors as well as messages: a text packet that can't be read, or one the engine
  // dropped, arrives as a stream error. A listener needs an error handler besides its value
  // handler.
  Stream<protocol::ControlMessage> controlMessages() const { return controlMessages_.stream(); }
  // Reports the control channel alone; the pointer and artwork channels changing state produce no
  // event here. The first event after a control channel is registered may be false, when that
  // channel is still connecting.
  Stream<bool> dataChannelReady() const { return dataChannelReady_.stream(); }
  Stream<ConnectionDiagnostics> diagnostics() const { return diagnostics_.stream(); }
  std::shared_ptr<rtc::MediaStream> localStream() const;
  bool signalingConnected() const { return signalingConnected_; }
  SessionPhase phase() const { return phase_; }
  // The reference points at a const member, so its text never changes, but it must not be kept
  // beyond the session's life.
  const std::string& diagnosticSessionId() const { return diagnosticSessionId_; }

  Future<void> configurePeerIdentity(std::string peerDeviceId, std::string peerPublicKey);
  Future<void> updateIceServers(std::vector<protocol::IceServer> servers, bool restartIce);
  Future<void> notifyNetworkPathChanged(bool refreshSignaling = true);

  // Travels over the control channel, not the signaling server, and fails with StateError while
  // that channel isn't open.
  Future<void> sendDataSignal(protocol::SignalType type, ValueMap payload);
  // Uses the artwork channel and never falls back to control: if no artwork channel is registered,
  // the returned future fails with StateError.
  Future<void> sendArtworkDataSignal(protocol::SignalType type, ValueMap payload);
  // An absent application list and an empty one differ on the wire: without a value the packet has
  // no "applications" key, while an empty vector sends the key with an empty array. Lists that are
  // too long are shortened and marked, not refused.
  Future<void> sendSourceList(std::vector<protocol::RemoteSource> sources,
                              std::vector<protocol::RemoteAppIconAsset> icons,
                              std::optional<std::vector<protocol::RemoteApplication>> applications);
  // The acknowledgement goes out under its own "input-ack" kind on the control channel, without
  // the protocol envelope that data signals are wrapped in.
  Future<void> sendControlAcknowledgement(protocol::ControlAcknowledgement acknowledgement);

  Future<void> switchSource(protocol::RemoteSource source, std::function<bool()> stillWanted);
  Future<void> clearSource(std::string reason);
  void setVideoExpected(bool expected);

  Future<void> close(SessionCloseReason closeReason = SessionCloseReason::local, bool notifyPeer = true);

 private:
  // Groups a channel with its listeners so that a replacement swaps all three together. Only the
  // control slot fills in states; the other two leave it empty, since their readiness isn't
  // tracked.
  struct ChannelSlot {
    std::shared_ptr<rtc::DataChannel> channel;
    StreamSubscription states;
    StreamSubscription messages;
  };
  struct HeldCandidate {
    rtc::IceCandidate candidate;
    std::size_t bytes = 0;
  };
  // Held through a shared_ptr, so a timer or coroutine can keep the very offer it began with and
  // compare it with pendingIceRestartOffer_ after a wait. The connection and generation together
  // are what isCurrent takes.
  struct PendingIceRestartOffer {
    std::shared_ptr<rtc::PeerConnection> connection;
    std::uint64_t generation = 0;
    TimePoint createdAt;
    // Empty until there is a send to record, which keeps an offer not yet sent apart from one sent
    // at some time.
    std::optional<TimePoint> lastSentAt;
    Timer retryTimer;
    Timer expiryTimer;
    int resends = 0;
    bool sending = false;
    bool expired = false;
  };

  // No shared_ptr owns the object while this runs, so weak_from_this would give an empty pointer
  // here. A listener built from it would never find its session, so such subscriptions have to
  // wait until construction is over.
  explicit WebRtcSession(Options options);

  // Construction, status and set-up.
  void emit(SessionPhase phase, std::string message, std::optional<SessionCloseReason> closeReason = {});
  void debugRecovery(std::string_view event, ValueMap fields = {});
  Task<void> runStart();
  Task<void> runConnectSignaling();
  Task<void> runActivate();
  void handleSignalingState(SignalingConnectionState state);
  Task<void> createPeerConnection();
  ValueMap peerConnectionConfiguration() const;
  Task<void> addVideoTransceiver(std::shared_ptr<rtc::MediaStream> stream);
  Task<void> applyVideoSenderPolicy();
  Task<void> createHostDataChannels();
  // Takes the connection and generation that the caller saved before its wait. Reading them from
  // the members afterwards would compare the current values with themselves.
  bool isCurrent(const std::shared_ptr<rtc::PeerConnection>& connection, std::uint64_t generation) const;
  void requireOpen() const;

  // Signal intake and authorization.
  Task<void> sendSignal(protocol::SignalType type, ValueMap payload);
  Future<void> dispatchSignal(const protocol::ProtocolEnvelope& envelope);
  Future<void> enqueueSignal(protocol::ProtocolEnvelope envelope);
  Task<void> runChainedSignal(Future<void> previous, protocol::ProtocolEnvelope envelope);
  Task<void> handleSignalSafely(protocol::ProtocolEnvelope envelope);
  Task<void> handleSignal(protocol::ProtocolEnvelope envelope);
  Task<void> handleServerSignal(protocol::ProtocolEnvelope envelope);
  bool rememberMessage(const std::string& messageId);
  void holdBack(const protocol::ProtocolEnvelope& envelope);
  Task<void> replayHeldSignals();
  std::optional<SessionAuthorizationTermination> serverAuthorizationTermination(const ValueMap& payload) const;
  void handleSignalingClose(const SignalingCloseEvent& event);
  Task<void> terminateAuthorization(SessionAuthorizationTermination termination);
  Task<void> runConfigurePeerIdentity(std::string peerDeviceId, std::string peerPublicKey);

  // Negotiation.
  Task<void> sendHello();
  Task<void> handlePeerHello(ValueMap payload);
  Task<bool> createAndSendOffer(bool iceRestart);
  Task<void> sendDescription(protocol::SignalType type, rtc::SessionDescription description, bool iceRestart);
  Task<void> acceptAnswer(ValueMap payload);
  Task<void> acceptCandidate(ValueMap payload);
  Task<void> flushPendingCandidates();
  void handleLocalCandidate(const rtc::IceCandidate& candidate);
  Task<void> sendLocalCandidate(rtc::IceCandidate candidate);
  Task<void> rebuildPeerConnectionAfterPeerRestart(std::string debugEvent);
  void armRecoveryDeadline();

  // Data channels and source lists.
  void registerDataChannel(std::shared_ptr<rtc::DataChannel> channel);
  // Returns a pointer into this session, or null for a label that matches none of the three names
  // exactly. The caller may write through it to replace the slot.
  ChannelSlot* slotFor(std::string_view label);
  // Gets the channel along with the state, so that a late event from a control channel already
  // replaced can be told apart and dropped.
  void handleControlState(const std::shared_ptr<rtc::DataChannel>& channel, rtc::DataChannelState state);
  // Compares channel objects, not labels: a replaced channel has the same label as its successor
  // but is no longer current. Null is never current.
  bool isCurrentChannel(const std::shared_ptr<rtc::DataChannel>& channel) const;
  void handleDataMessage(const rtc::DataChannelMessage& message);
  // A message the engine dropped, refused as the whole message would be.
  void handleDroppedMessage(std::exception_ptr error);
  // Throws when the packet can't be read. The caller has to catch, as handleDataMessage does, or
  // the exception would escape into the channel's message callback.
  void handlePacket(const std::string& text);
  // A null channel means the control channel. Callers that mean another channel must check it for
  // null first, or their packet goes out on control.
  Task<void> sendDataPacket(ValueMap packet, std::shared_ptr<rtc::DataChannel> channel = nullptr);
  ValueMap dataSignalPacket(protocol::SignalType type, ValueMap payload) const;
  Task<void> runSendArtworkDataSignal(protocol::SignalType type, ValueMap payload);
  // Taken by value because the coroutine's frame keeps its own copies; references to the caller's
  // vectors could dangle once the coroutine has been suspended.
  Task<void> runSendSourceList(std::vector<protocol::RemoteSource> sources,
                               std::vector<protocol::RemoteAppIconAsset> icons,
                               std::optional<std::vector<protocol::RemoteApplication>> applications);

  // Recovery.
  Task<std::optional<rtc::PeerConnectionState>> refreshPeerConnectionState();
  void handlePeerConnectionState(rtc::PeerConnectionState state);
  void handleConnectionInterruption();
  void scheduleIceRestart(Duration delay);
  Task<void> restartIce();
  Task<void> handleRecoverableNegotiationFailure();
  void beginPendingIceRestartOffer(std::shared_ptr<rtc::PeerConnection> connection);
  bool isPendingOfferCurrent(const std::shared_ptr<PendingIceRestartOffer>& offer) const;
  bool isPendingOfferLive(const std::shared_ptr<PendingIceRestartOffer>& offer);
  void expirePendingOffer(const std::shared_ptr<PendingIceRestartOffer>& offer);
  void schedulePendingOfferRetry(const std::shared_ptr<PendingIceRestartOffer>& offer);
  Task<bool> resendPendingLocalOffer(std::shared_ptr<rtc::PeerConnection> connection,
                                     std::shared_ptr<PendingIceRestartOffer> expected, bool triggeredBySignal);
  void clearPendingIceRestartOffer();
  Task<bool> resendInitialLocalOffer(std::shared_ptr<rtc::PeerConnection> connection);
  Duration defaultConnectionEstablishmentTimeout() const;
  void scheduleConnectionEstablishmentFailure();
  void armConnectionEstablishmentFailure();
  void startPeerReplacementConnectionGrace();
  void armPeerReplacementConnectionGrace();
  void completePeerReplacementConnection();
  Task<void> runNotifyNetworkPathChanged(bool refreshSignaling);
  void handlePeerIceRestartRequest();
  Task<void> refreshSignalingForRecovery();
  Task<void> replaceRecoverySignaling();
  Task<void> runUpdateIceServers(std::vector<protocol::IceServer> servers, bool restartIce);
  Task<void> restartIceAfterConfigurationChange();

  // Statistics sampling.
  void startConnectionDiagnostics();
  void stopConnectionDiagnostics(bool emitReset = true);
  Task<void> sampleConnectionDiagnostics(std::uint64_t generation);
  void emitDiagnostics(ConnectionDiagnostics sample);
  void recordHealth(bool final);

  // Stage and ICE measurements.
  std::shared_ptr<ConnectionStageTrace> stageTrace();
  void handleIceGatheringState(rtc::IceGatheringState state);
  void handleIceConnectionState(rtc::IceConnectionState state);
  std::shared_ptr<ConnectionStageMeasurement> beginIceConnectionMeasurement();
  void failIceConnectionMeasurement(const std::shared_ptr<ConnectionStageMeasurement>& measurement);
  // Finishes the running offer/answer and ICE-connected measurements as not
  // completed and forgets them, so that nothing carries into the next
  // negotiation or connection.
  void abandonMeasurements();
  void recordLocalIceGathering(std::string_view gatheringEvent);

  // Video source and close.
  Task<void> runSwitchSource(protocol::RemoteSource source, std::function<bool()> stillWanted);
  Task<void> rebuildPeerConnectionForCapturedVideo();
  Task<void> refreshVideoSender();
  Task<bool> pulseVideoSender(std::shared_ptr<rtc::RtpSender> sender, int pulse);
  Task<void> runClearSource(std::string reason);
  Task<void> runClose(SessionCloseReason closeReason, bool notifyPeer);

  // Fixed at construction.
  const std::string sessionId_;
  const std::string deviceId_;
  const std::shared_ptr<WebSocketSignalingTransport> signaling_;
  const std::shared_ptr<const DeviceIdentity> identity_;
  const std::shared_ptr<SessionVideoCapture> capture_;
  const AuthorizationTerminationCallback onAuthorizationTermination_;
  const std::shared_ptr<rtc::WebRtcEngine> engine_;
  // Before the recorder, which records under this id.
  const std::string diagnosticSessionId_;
  const DiagnosticRecorder recordDiagnostic_;
  const std::function<void()> flushDiagnostics_;
  const std::string stageTraceInstanceId_;

  // Replaceable configuration.
  std::vector<protocol::IceServer> iceServers_;
  // Read afresh for each incoming packet, so a new value applies from the next packet on without
  // registering the channels again.
  std::optional<std::string> peerDeviceId_;
  std::optional<std::string> peerPublicKey_;
  bool identityRequired_;
  std::string endpointInstanceId_;

  // Streams.
  StreamController<SessionStatus> statuses_;
  // The data-channel code checks isClosed before it adds a value or an error, because a channel
  // callback can still run after the stream has been closed.
  StreamController<protocol::ControlMessage> controlMessages_;
  StreamController<bool> dataChannelReady_;
  StreamController<ConnectionDiagnostics> diagnostics_;

  // WebRTC objects.
  std::shared_ptr<rtc::PeerConnection> peerConnection_;
  std::uint64_t peerConnectionGeneration_ = 0;
  std::vector<StreamSubscription> peerSubscriptions_;
  std::shared_ptr<rtc::RtpSender> videoSender_;
  // There is at most one current channel for each label; registering a second one with the same
  // label replaces and closes the first. Messages from all three slots end up in the same handler.
  ChannelSlot control_;
  ChannelSlot pointer_;
  ChannelSlot artwork_;
  // Mirrors the state last seen on the current control channel, for reporting. Sending doesn't
  // rely on it and asks the channel itself.
  bool controlOpen_ = false;

  // Status.
  SessionPhase phase_ = SessionPhase::idle;
  bool signalingConnected_ = false;
  bool subscribedToSignaling_ = false;
  bool activated_ = false;
  bool peerConnected_ = false;
  bool everConnected_ = false;
  bool resumeWaiting_ = false;
  bool closing_ = false;
  // The close in progress or done; invalid before the first close.
  Future<void> closeRun_;
  // Once true, incoming channel messages and control state changes are dropped, even if the slots
  // still hold their channels.
  bool closed_ = false;
  bool authorizationTerminated_ = false;
  StreamSubscription signalingMessages_;
  StreamSubscription signalingStates_;
  StreamSubscription signalingCloses_;

  // Signal handling.
  Future<void> signalChain_;
  // Adds the order of arrival, which the unordered set beside it can't give; the set in turn
  // answers a lookup without a scan.
  std::deque<std::string> rememberedOrder_;
  std::unordered_set<std::string> remembered_;
  std::vector<protocol::ProtocolEnvelope> heldSignals_;
  std::optional<ValueMap> pendingPeerHello_;
  bool peerHelloSeen_ = false;
  std::optional<std::string> lastPeerEndpointInstanceId_;
  // WebRTC refuses a remote candidate while no remote description is set, so a candidate that
  // comes early has to be kept until one has been applied.
  std::vector<HeldCandidate> heldCandidates_;
  std::size_t heldCandidateBytes_ = 0;
  bool remoteDescriptionApplied_ = false;

  // Negotiation and recovery.
  bool makingOffer_ = false;
  bool initialOfferMade_ = false;
  bool rebuilding_ = false;
  bool iceRestartInFlight_ = false;
  bool awaitingIceRestartAnswer_ = false;
  bool makingIceRestartOffer_ = false;
  std::shared_ptr<PendingIceRestartOffer> pendingIceRestartOffer_;
  int iceRestartAttempts_ = 0;
  Timer iceRestartTimer_;
  Timer connectionDeadlineTimer_;
  std::optional<TimePoint> establishmentStartedAt_;
  Timer graceTimer_;
  std::optional<TimePoint> graceStartedAt_;
  bool graceActive_ = false;
  std::optional<TimePoint> lastPeerRestartRequestAt_;
  std::optional<Future<void>> signalingRefresh_;
  bool videoAttached_ = false;
  bool videoOffered_ = false;
  bool videoExpected_ = false;
  // Statistics.
  RtcStatsAnalyzer statsAnalyzer_;
  Timer samplingTimer_;
  // A sample receives its generation as an argument, so one that was waiting for statistics can be
  // told apart from those of a later sampling run.
  std::uint64_t samplingGeneration_ = 0;
  bool samplingInFlight_ = false;
  ConnectionHealthAccumulator health_;
  std::optional<UtcTime> nextHealthRecordAt_;

  // Stage and ICE measurements; the trace is created at its first use.
  std::shared_ptr<ConnectionStageTrace> stageTrace_;
  std::shared_ptr<ConnectionStageMeasurement> offerAnswerMeasurement_;
  std::shared_ptr<ConnectionStageMeasurement> iceConnectedMeasurement_;
  IceGatheringDiagnostics iceGathering_;
  std::uint64_t iceGatheringGeneration_ = 0;

  // This session's claim on the capture controller's streams.
  std::optional<std::uint64_t> captureOwner_;
};

}  // namespace orvane::session
