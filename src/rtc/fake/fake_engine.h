// A WebRTC engine for unit tests: records every call in a FakeCallLog (one
// per peer connection, shared by its senders and channels) and lets the
// test raise the engine's events.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/fake/fake_call_log.h"
#include "rtc/rtc_configuration.h"
#include "rtc/webrtc_engine.h"

namespace orvane::rtc {

class FakeDataChannel final : public DataChannel, public std::enable_shared_from_this<FakeDataChannel> {
 public:
  FakeDataChannel(std::string label, DataChannelInit init, std::shared_ptr<FakeCallLog> log);

  const std::string& label() const override { return label_; }
  std::optional<int> id() const override { return id_; }
  DataChannelState state() const override { return state_; }
  std::uint64_t bufferedAmount() const override { return 0; }
  Stream<DataChannelState> stateChanges() const override { return states_.stream(); }
  Stream<DataChannelMessage> messages() const override { return messages_.stream(); }
  // Recorded as "send" with {"label", "text"} or {"label", "binary"}.
  Future<void> send(DataChannelMessage message) override;
  // Recorded as "closeDataChannel" {"label"}; closing, then closed on completion.
  Future<void> close() override;

  const DataChannelInit& init() const { return init_; }
  const std::vector<DataChannelMessage>& sent() const { return sent_; }
  void setId(int id) { id_ = id; }
  // Changes the state and reports it (nothing when unchanged).
  void setState(DataChannelState state);
  // A message from the other side.
  void receive(DataChannelMessage message) { messages_.add(std::move(message)); }
  // A message from the other side that the engine dropped.
  void drop(UnframableMessageError error) { messages_.addError(std::make_exception_ptr(std::move(error))); }

 private:
  std::string label_;
  DataChannelInit init_;
  std::shared_ptr<FakeCallLog> log_;
  std::optional<int> id_;
  DataChannelState state_ = DataChannelState::connecting;
  std::vector<DataChannelMessage> sent_;
  StreamController<DataChannelState> states_;
  StreamController<DataChannelMessage> messages_;
};

class FakeRtpSender final : public RtpSender {
 public:
  FakeRtpSender(std::shared_ptr<MediaStreamTrack> track, RtpParameters parameters, std::shared_ptr<FakeCallLog> log);
  std::shared_ptr<MediaStreamTrack> track() const override { return track_; }
  RtpParameters parameters() const override { return parameters_; }
  // Recorded as "setParameters" {"encodings": [{"active", "maxBitrate", ...}],
  // "degradationPreference"}; applied when completed (with true unless the
  // test completes it with false).
  Future<bool> setParameters(RtpParameters parameters) override;

 private:
  std::shared_ptr<MediaStreamTrack> track_;
  RtpParameters parameters_;
  std::shared_ptr<FakeCallLog> log_;
};

class FakeRtpTransceiver final : public RtpTransceiver {
 public:
  FakeRtpTransceiver(TransceiverDirection direction, std::shared_ptr<FakeRtpSender> sender)
      : direction_(direction), sender_(std::move(sender)) {}
  std::optional<std::string> mid() const override { return mid_; }
  TransceiverDirection direction() const override { return direction_; }
  std::shared_ptr<RtpSender> sender() const override { return sender_; }
  const std::shared_ptr<FakeRtpSender>& fakeSender() const { return sender_; }
  void setMid(std::string mid) { mid_ = std::move(mid); }

 private:
  TransceiverDirection direction_;
  std::shared_ptr<FakeRtpSender> sender_;
  std::optional<std::string> mid_;
};

class FakePeerConnection final : public PeerConnection {
 public:
  FakePeerConnection(RtcConfiguration configuration, ValueMap configurationMap);

  // Every call below is recorded under its own name with its arguments as a
  // map; results default to what a real engine would answer.
  // createOffer/createAnswer: {"type", "sdp"} ("fake-offer-<n>" by default).
  Future<SessionDescription> createOffer(ValueMap constraints) override;
  Future<SessionDescription> createAnswer(ValueMap constraints) override;
  // Applied (descriptions and signaling state) when completed.
  Future<void> setLocalDescription(SessionDescription description) override;
  Future<void> setRemoteDescription(SessionDescription description) override;
  Future<std::optional<SessionDescription>> getLocalDescription() override;
  Future<std::optional<SessionDescription>> getRemoteDescription() override;
  Future<void> addCandidate(IceCandidate candidate) override;
  Future<void> restartIce() override;
  Future<void> setConfiguration(ValueMap configuration) override;
  Future<SignalingState> getSignalingState() override;
  Future<std::optional<PeerConnectionState>> getConnectionState() override;
  // The reports set by setStatsReports unless completed with a list of
  // {"id", "type", "timestampMs", "values"}.
  Future<std::vector<StatsReport>> getStats() override;
  Future<std::shared_ptr<RtpTransceiver>> addTransceiver(std::shared_ptr<MediaStreamTrack> track,
                                                         TransceiverInit init) override;
  Future<std::shared_ptr<DataChannel>> createDataChannel(std::string label, DataChannelInit init) override;
  Future<void> close() override;
  Future<void> dispose() override;

  Stream<IceCandidate> iceCandidates() const override { return candidates_.stream(); }
  Stream<IceGatheringState> iceGatheringStates() const override { return gatheringStates_.stream(); }
  Stream<IceConnectionState> iceConnectionStates() const override { return iceStates_.stream(); }
  Stream<PeerConnectionState> connectionStates() const override { return connectionStates_.stream(); }
  Stream<SignalingState> signalingStates() const override { return signalingStates_.stream(); }
  Stream<std::shared_ptr<DataChannel>> dataChannels() const override { return remoteChannels_.stream(); }
  Stream<TrackEvent> tracks() const override { return tracks_.stream(); }

  FakeCallLog& calls() { return *log_; }
  const RtcConfiguration& configuration() const { return configuration_; }
  const ValueMap& configurationMap() const { return configurationMap_; }
  const std::vector<std::shared_ptr<FakeRtpTransceiver>>& transceivers() const { return transceivers_; }
  const std::vector<std::shared_ptr<FakeDataChannel>>& createdChannels() const { return channels_; }
  std::shared_ptr<FakeDataChannel> createdChannel(const std::string& label) const;
  const std::vector<IceCandidate>& addedCandidates() const { return addedCandidates_; }
  bool closed() const { return closed_; }
  bool disposed() const { return disposed_; }

  // Events as the engine would raise them.
  void emitIceCandidate(IceCandidate candidate) { candidates_.add(std::move(candidate)); }
  void setIceGatheringState(IceGatheringState state) { gatheringStates_.add(state); }
  void setIceConnectionState(IceConnectionState state) { iceStates_.add(state); }
  void setConnectionState(PeerConnectionState state);
  void setSignalingState(SignalingState state);
  void emitDataChannel(std::shared_ptr<DataChannel> channel) { remoteChannels_.add(std::move(channel)); }
  void emitTrack(TrackEvent event) { tracks_.add(std::move(event)); }
  void setStatsReports(std::vector<StatsReport> reports) { stats_ = std::move(reports); }

 private:
  RtcConfiguration configuration_;
  ValueMap configurationMap_;
  std::shared_ptr<FakeCallLog> log_ = std::make_shared<FakeCallLog>();
  int offers_ = 0;
  int answers_ = 0;
  std::optional<SessionDescription> local_;
  std::optional<SessionDescription> remote_;
  SignalingState signalingState_ = SignalingState::stable;
  std::optional<PeerConnectionState> connectionState_ = PeerConnectionState::newState;
  std::vector<StatsReport> stats_;
  std::vector<std::shared_ptr<FakeRtpTransceiver>> transceivers_;
  std::vector<std::shared_ptr<FakeDataChannel>> channels_;
  std::vector<IceCandidate> addedCandidates_;
  bool closed_ = false;
  bool disposed_ = false;
  StreamController<IceCandidate> candidates_;
  StreamController<IceGatheringState> gatheringStates_;
  StreamController<IceConnectionState> iceStates_;
  StreamController<PeerConnectionState> connectionStates_;
  StreamController<SignalingState> signalingStates_;
  StreamController<std::shared_ptr<DataChannel>> remoteChannels_;
  StreamController<TrackEvent> tracks_;
};

class FakeWebRtcEngine final : public WebRtcEngine {
 public:
  // Recorded in calls() as "initialize".
  Future<void> initialize() override;
  // Reads the map like the real engine (ArgumentError when malformed) and
  // makes a FakePeerConnection; recorded as "createPeerConnection".
  Future<std::shared_ptr<PeerConnection>> createPeerConnection(ValueMap configuration) override;

  FakeCallLog& calls() { return log_; }
  const std::vector<std::shared_ptr<FakePeerConnection>>& peerConnections() const { return connections_; }
  // The latest peer connection; StateError when none was made.
  std::shared_ptr<FakePeerConnection> lastPeerConnection() const;

 private:
  FakeCallLog log_;
  std::vector<std::shared_ptr<FakePeerConnection>> connections_;
};

// The map form of sender parameters the fakes record.
Value rtpParametersToValue(const RtpParameters& parameters);

}  // namespace orvane::rtc
