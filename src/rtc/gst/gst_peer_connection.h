// A peer connection on one GStreamer pipeline holding one webrtcbin.
//
// What the adapter adds to webrtcbin:
// - ICE restarts: an offer made after restartIce (or with "iceRestart")
//   carries new credentials; applying it restarts the agent's stream, and a
//   remote offer with new credentials restarts it on the answering side.
//   The local candidates are then signalled again.
// - Local candidates are signalled only after the set-local-description
//   they were gathered for has completed (and its caller could send the
//   description on), so a peer never sees a new generation's candidates
//   before the description that carries its credentials.
// - Later offers keep the first offer's media description (webrtcbin adds
//   SSRC and stream lines to them, which a browser takes for a new track);
//   only the origin and the ICE credentials change.
// - Statistics name the configured TURN server and transport of a local
//   relay candidate.
// - Its own offers and answers carry "a=max-message-size:262144".
// - Live ICE server changes (see RtcConfiguration).
// - A peer that vanished: while video is sent, the connection is reported
//   disconnected when the peer's RTCP stops arriving and failed a while
//   later (webrtcbin's ICE keeps the pair alive without consent checks).
// - A peer heard again after a silence, or reached again by ICE (a link
//   that came back), gets a keyframe at once (a browser's receiver may ask
//   for one only seconds later), and its RTCP has it reported connected
//   again at once.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/timer.h"
#include "rtc/gst/gst_engine.h"
#include "rtc/gst/gst_handles.h"
#include "rtc/gst/gst_ice_agent.h"
#include "rtc/peer_connection.h"
#include "rtc/rtc_configuration.h"

namespace orvane::rtc::gst {

class GstDataChannel;
class GstVideoSender;

class GstPeerConnection final : public PeerConnection, public std::enable_shared_from_this<GstPeerConnection> {
 public:
  static std::shared_ptr<GstPeerConnection> create(Loop& loop, const EngineOptions& options,
                                                   RtcConfiguration configuration);
  ~GstPeerConnection() override;

  Future<SessionDescription> createOffer(ValueMap constraints) override;
  Future<SessionDescription> createAnswer(ValueMap constraints) override;
  Future<void> setLocalDescription(SessionDescription description) override;
  Future<void> setRemoteDescription(SessionDescription description) override;
  Future<std::optional<SessionDescription>> getLocalDescription() override;
  Future<std::optional<SessionDescription>> getRemoteDescription() override;
  Future<void> addCandidate(IceCandidate candidate) override;
  Future<void> restartIce() override;
  Future<void> setConfiguration(ValueMap configuration) override;
  Future<SignalingState> getSignalingState() override;
  Future<std::optional<PeerConnectionState>> getConnectionState() override;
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

 private:
  struct Relay;
  GstPeerConnection(Loop& loop, const EngineOptions& options, RtcConfiguration configuration);
  void start();
  void applyIceServers(const RtcConfiguration& configuration);
  Future<void> setDescription(const char* signal, SessionDescription description);
  Future<SessionDescription> makeDescription(const char* signal, const char* field, bool freshCredentials);
  std::optional<SessionDescription> readDescription(const char* property) const;
  std::string midOf(int mlineIndex) const;
  void requireOpen() const;
  void gatherLocalCandidates(unsigned streamId);
  void signalCandidate(IceCandidate candidate);
  void releaseCandidates();
  void setUpRtcp();
  void onIceConnectionState(IceConnectionState state);
  void requestKeyFrames();
  void onWebrtcConnectionState(PeerConnectionState state);
  void watchRtcp();
  void updateConnectionState();
  void teardown();

  Loop& loop_;
  EngineOptions options_;
  RtcConfiguration configuration_;
  std::vector<std::string> turnServers_;
  GstObjectHandle<GstElement> pipeline_;
  // Owned by the pipeline.
  GstElement* webrtc_ = nullptr;
  std::unique_ptr<IceAgent> agent_;
  std::shared_ptr<Relay> relay_;
  bool closed_ = false;
  bool restartRequested_ = false;
  bool restartedForRemote_ = false;
  bool listeningToRtcp_ = false;
  bool iceUsable_ = false;
  std::optional<TimePoint> keyFramesRequestedAt_;
  int trackCount_ = 0;
  // set-local-description calls whose candidates are still held back.
  int describing_ = 0;
  std::vector<IceCandidate> heldCandidates_;
  std::optional<std::string> firstOffer_;
  PeerConnectionState webrtcState_ = PeerConnectionState::newState;
  std::optional<PeerConnectionState> reported_;
  Timer rtcpWatch_;
  std::vector<std::shared_ptr<GstVideoSender>> senders_;
  std::vector<std::shared_ptr<GstDataChannel>> channels_;
  StreamController<IceCandidate> candidates_;
  StreamController<IceGatheringState> gatheringStates_;
  StreamController<IceConnectionState> iceStates_;
  StreamController<PeerConnectionState> connectionStates_;
  StreamController<SignalingState> signalingStates_;
  StreamController<std::shared_ptr<DataChannel>> remoteChannels_;
  StreamController<TrackEvent> tracks_;
};

}  // namespace orvane::rtc::gst
