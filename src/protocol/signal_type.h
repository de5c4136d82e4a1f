// The kinds of signaling envelope and their wire strings.
#pragma once

#include <string_view>

#include "core/value.h"

namespace orvane::protocol {

enum class SignalType {
  hello,
  peerJoined,
  offer,
  answer,
  iceCandidate,
  sourceList,
  sourceThumbnail,
  selectSource,
  sourceChanged,
  controlAvailability,
  hangUp,
  ping,
  pong,
  error,
};

std::string_view toWire(SignalType type);

// The type whose wire string equals the value exactly; otherwise
// ProtocolFormatException "Unsupported signal type" with the value as source.
SignalType signalTypeFromWire(const Value& value);

}  // namespace orvane::protocol
