// Plain records and state enumerations of the WebRTC engine, named as the
// WebRTC standard names them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace orvane::rtc {

struct SessionDescription {
  std::string type;  // "offer" or "answer" (pranswer and rollback are not used)
  std::string sdp;
  friend bool operator==(const SessionDescription&, const SessionDescription&) = default;
};

struct IceCandidate {
  std::string candidate;
  std::optional<std::string> sdpMid;
  std::optional<int> sdpMLineIndex;
  friend bool operator==(const IceCandidate&, const IceCandidate&) = default;
};

enum class SignalingState { stable, haveLocalOffer, haveRemoteOffer, haveLocalPranswer, haveRemotePranswer, closed };
enum class PeerConnectionState { newState, connecting, connected, disconnected, failed, closed };
enum class IceConnectionState { newState, checking, connected, completed, failed, disconnected, closed };
enum class IceGatheringState { newState, gathering, complete };
enum class DataChannelState { connecting, open, closing, closed };
enum class DegradationPreference { balanced, maintainFramerate, maintainResolution, disabled };

// The standard texts: "stable", "have-local-offer", "new", "maintain-resolution", ...
std::string_view toString(SignalingState state);
std::string_view toString(PeerConnectionState state);
std::string_view toString(IceConnectionState state);
std::string_view toString(IceGatheringState state);
std::string_view toString(DataChannelState state);
std::string_view toString(DegradationPreference preference);

struct RtpEncodingParameters {
  bool active = true;
  std::optional<std::int64_t> maxBitrate;  // bits per second
  std::optional<double> maxFramerate;
  std::optional<double> scaleResolutionDownBy;
  std::optional<int> numTemporalLayers;
  std::optional<std::string> priority;  // "very-low", "low", "medium", "high"
  friend bool operator==(const RtpEncodingParameters&, const RtpEncodingParameters&) = default;
};

struct RtpParameters {
  std::vector<RtpEncodingParameters> encodings;
  std::optional<DegradationPreference> degradationPreference;
  friend bool operator==(const RtpParameters&, const RtpParameters&) = default;
};

// Throws ArgumentError for a scale below 1, a negative bitrate or frame rate.
void validateRtpParameters(const RtpParameters& parameters);

enum class TransceiverDirection { sendrecv, sendonly, recvonly, inactive };
std::string_view toString(TransceiverDirection direction);

struct DataChannelInit {
  bool ordered = true;
  std::optional<int> maxRetransmits;
  std::optional<int> maxPacketLifeTime;
  std::string protocol;
  bool negotiated = false;
  // Only used for negotiated channels: otherwise the engine picks the id
  // whose parity follows the DTLS role.
  std::optional<int> id;
  friend bool operator==(const DataChannelInit&, const DataChannelInit&) = default;
};

struct DataChannelMessage {
  bool binary = false;
  std::string text;  // when !binary
  Bytes data;        // when binary
  static DataChannelMessage fromText(std::string text) { return {false, std::move(text), {}}; }
  static DataChannelMessage fromBinary(Bytes data) { return {true, {}, std::move(data)}; }
  std::size_t size() const { return binary ? data.size() : text.size(); }
  friend bool operator==(const DataChannelMessage&, const DataChannelMessage&) = default;
};

// One entry of a statistics report: the standard "type" and camelCase keys.
struct StatsReport {
  std::string id;
  std::string type;
  double timestampMs = 0;
  ValueMap values;
  friend bool operator==(const StatsReport&, const StatsReport&) = default;
};

// The largest data-channel message both sides of our offers accept.
inline constexpr std::size_t kMaxDataChannelMessageSize = 262144;

}  // namespace orvane::rtc
