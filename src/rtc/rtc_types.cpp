/*
 * Gives the engine's enumerations their standard texts and checks RTP encoding parameters before
 * use. The conversions are overloads on the enumeration type and return views of string literals,
 * which stay valid for the whole run. The validation changes nothing: it returns silently or
 * throws ArgumentError at the first bad value.
 */
#include "rtc/rtc_types.h"

#include <cmath>

#include "core/errors.h"

namespace orvane::rtc {

std::string_view toString(SignalingState state) {
  // There is no default case, so compilers that check switches over enumerations can warn when a
  // new enumerator lacks its text.
  switch (state) {
    case SignalingState::stable: return "stable";
    case SignalingState::haveLocalOffer: return "have-local-offer";
    case SignalingState::haveRemoteOffer: return "have-remote-offer";
    case SignalingState::haveLocalPranswer: return "have-local-pranswer";
    case SignalingState::haveRemotePranswer: return "have-remote-pranswer";
    case SignalingState::closed: return "closed";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer; it
  // then reads as the final state.
  return "closed";
}

// Shares texts such as "new" and "connected" with the ICE states, so a text alone does not tell
// which enumeration it came from.
std::string_view toString(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::newState: return "new";
    case PeerConnectionState::connecting: return "connecting";
    case PeerConnectionState::connected: return "connected";
    case PeerConnectionState::disconnected: return "disconnected";
    case PeerConnectionState::failed: return "failed";
    case PeerConnectionState::closed: return "closed";
  }
  return "closed";
}

std::string_view toString(IceConnectionState state) {
  switch (state) {
    case IceConnectionState::newState: return "new";
    case IceConnectionState::checking: return "checking";
    case IceConnectionState::connected: return "connected";
    case IceConnectionState::completed: return "completed";
    case IceConnectionState::failed: return "failed";
    case IceConnectionState::disconnected: return "disconnected";
    case IceConnectionState::closed: return "closed";
  }
  return "closed";
}

std::string_view toString(IceGatheringState state) {
  switch (state) {
    case IceGatheringState::newState: return "new";
    case IceGatheringState::gathering: return "gathering";
    case IceGatheringState::complete: return "complete";
  }
  // An out-of-range value reads as finished gathering here, as this enumeration has no closed
  // state.
  return "complete";
}

std::string_view toString(DataChannelState state) {
  switch (state) {
    case DataChannelState::connecting: return "connecting";
    case DataChannelState::open: return "open";
    case DataChannelState::closing: return "closing";
    case DataChannelState::closed: return "closed";
  }
  return "closed";
}

std::string_view toString(DegradationPreference preference) {
  switch (preference) {
    case DegradationPreference::balanced: return "balanced";
    case DegradationPreference::maintainFramerate: return "maintain-framerate";
    case DegradationPreference::maintainResolution: return "maintain-resolution";
    case DegradationPreference::disabled: return "disabled";
  }
  // The fallback is the compromise between frame rate and resolution, not "disabled".
  return "balanced";
}

std::string_view toString(TransceiverDirection direction) {
  switch (direction) {
    case TransceiverDirection::sendrecv: return "sendrecv";
    case TransceiverDirection::sendonly: return "sendonly";
    case TransceiverDirection::recvonly: return "recvonly";
    case TransceiverDirection::inactive: return "inactive";
  }
  // An unknown direction falls back to the one that neither sends nor receives.
  return "inactive";
}

// Absent optionals are skipped, so a default encoding and an empty list both pass.
void validateRtpParameters(const RtpParameters& parameters) {
  for (const auto& encoding : parameters.encodings) {
    // Zero is refused along with negative rates; an encoding without a limit leaves the field
    // unset.
    if (encoding.maxBitrate && *encoding.maxBitrate <= 0) throw ArgumentError("maxBitrate must be positive");
    // The finite test is what stops infinity, which would pass the comparison with 0. Fractions
    // are fine: 0.5 means one frame every two seconds.
    if (encoding.maxFramerate && !(std::isfinite(*encoding.maxFramerate) && *encoding.maxFramerate > 0)) {
      throw ArgumentError("maxFramerate must be positive");
    }
    // The factor divides width and height: 1.0 keeps the size and 2.0 turns 1280 by 720 into 640
    // by 360. A value such as 0.5 would enlarge the picture and is refused, as are NaN and
    // infinity.
    if (encoding.scaleResolutionDownBy &&
        !(std::isfinite(*encoding.scaleResolutionDownBy) && *encoding.scaleResolutionDownBy >= 1.0)) {
      throw ArgumentError("scaleResolutionDownBy must be at least 1");
    }
    // Both ends are allowed: 1 and 4 pass, 0 and 5 throw.
    if (encoding.numTemporalLayers && (*encoding.numTemporalLayers < 1 || *encoding.numTemporalLayers > 4)) {
      throw ArgumentError("numTemporalLayers must be 1 to 4");
    }
  }
}

}  // namespace orvane::rtc
