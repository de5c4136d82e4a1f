// The peer connection and its parts, as the session code drives them. Every
// method is called on the loop thread; every event and result arrives on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "core/async/stream.h"
#include "core/value.h"
#include "rtc/media_stream.h"
#include "rtc/rtc_types.h"
#include "rtc/unframable_message_error.h"

namespace orvane::rtc {

class RtpSender {
 public:
  virtual ~RtpSender() = default;
  virtual std::shared_ptr<MediaStreamTrack> track() const = 0;
  // A copy of the current parameters.
  virtual RtpParameters parameters() const = 0;
  // Applies the parameters; true when the engine took them. ArgumentError
  // for invalid values, a different number of encodings included.
  virtual Future<bool> setParameters(RtpParameters parameters) = 0;
};

struct TransceiverInit {
  TransceiverDirection direction = TransceiverDirection::sendonly;
  std::vector<std::shared_ptr<MediaStream>> streams;
  std::vector<RtpEncodingParameters> sendEncodings;
};

class RtpTransceiver {
 public:
  virtual ~RtpTransceiver() = default;
  virtual std::optional<std::string> mid() const = 0;
  virtual TransceiverDirection direction() const = 0;
  virtual std::shared_ptr<RtpSender> sender() const = 0;
};

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual const std::string& label() const = 0;
  // None until the engine has picked it (after the DTLS role is known).
  virtual std::optional<int> id() const = 0;
  virtual DataChannelState state() const = 0;
  virtual std::uint64_t bufferedAmount() const = 0;
  // Broadcast; each state once, in order.
  virtual Stream<DataChannelState> stateChanges() const = 0;
  // Whole messages; a message the engine had to drop arrives as an error
  // (UnframableMessageError) in its place.
  virtual Stream<DataChannelMessage> messages() const = 0;
  // Completes when the engine accepted the message. StateError when the
  // channel is not open, ArgumentError when the message is larger than the
  // peer accepts.
  virtual Future<void> send(DataChannelMessage message) = 0;
  // Completes once the channel is closed at both ends, or after a short
  // engine-defined limit when the other end does not answer.
  virtual Future<void> close() = 0;
};

struct TrackEvent {
  std::shared_ptr<MediaStreamTrack> track;
  std::vector<std::string> streamIds;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  // constraints: {"offerToReceiveAudio": bool, "offerToReceiveVideo": bool,
  // "iceRestart": bool}; unknown keys are ignored.
  virtual Future<SessionDescription> createOffer(ValueMap constraints) = 0;
  virtual Future<SessionDescription> createAnswer(ValueMap constraints) = 0;
  virtual Future<void> setLocalDescription(SessionDescription description) = 0;
  virtual Future<void> setRemoteDescription(SessionDescription description) = 0;
  virtual Future<std::optional<SessionDescription>> getLocalDescription() = 0;
  virtual Future<std::optional<SessionDescription>> getRemoteDescription() = 0;
  virtual Future<void> addCandidate(IceCandidate candidate) = 0;
  // Marks the connection for an ICE restart: the next offer carries new
  // credentials and the agent gathers its candidates again.
  virtual Future<void> restartIce() = 0;
  // The same map as at creation; see RtcConfiguration for what can change.
  virtual Future<void> setConfiguration(ValueMap configuration) = 0;

  virtual Future<SignalingState> getSignalingState() = 0;
  virtual Future<std::optional<PeerConnectionState>> getConnectionState() = 0;
  virtual Future<std::vector<StatsReport>> getStats() = 0;

  virtual Future<std::shared_ptr<RtpTransceiver>> addTransceiver(std::shared_ptr<MediaStreamTrack> track,
                                                                 TransceiverInit init) = 0;
  virtual Future<std::shared_ptr<DataChannel>> createDataChannel(std::string label, DataChannelInit init) = 0;

  virtual Future<void> close() = 0;
  // Releases the engine's resources; the object answers nothing afterwards.
  virtual Future<void> dispose() = 0;

  // Events (broadcast streams).
  virtual Stream<IceCandidate> iceCandidates() const = 0;
  virtual Stream<IceGatheringState> iceGatheringStates() const = 0;
  virtual Stream<IceConnectionState> iceConnectionStates() const = 0;
  virtual Stream<PeerConnectionState> connectionStates() const = 0;
  virtual Stream<SignalingState> signalingStates() const = 0;
  // Channels the other side opened.
  virtual Stream<std::shared_ptr<DataChannel>> dataChannels() const = 0;
  virtual Stream<TrackEvent> tracks() const = 0;
};

}  // namespace orvane::rtc
