// How the phone's touches drive the host's input.
#pragma once

#include <string_view>

#include "core/value.h"

namespace orvane::protocol {

enum class RemoteInputMode {
  directTouch,
  trackpad,
  keyboard,
};

std::string_view toWire(RemoteInputMode mode);

// The mode whose wire string equals the value exactly; otherwise
// ProtocolFormatException "Unsupported input mode" with the value as source.
RemoteInputMode remoteInputModeFromWire(const Value& value);

}  // namespace orvane::protocol
