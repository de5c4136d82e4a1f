// The kinds of control message the phone sends, and their wire strings.
#pragma once

#include <string_view>

#include "core/value.h"

namespace orvane::protocol {

enum class ControlType {
  pointerMove,
  pointerDown,
  pointerUp,
  scroll,
  keyDown,
  keyUp,
  text,
  setInputMode,
  requestSourceList,
  selectSource,
  openApplication,
  viewport,
};

std::string_view toWire(ControlType type);

// The type whose wire string equals the value exactly; otherwise
// ProtocolFormatException "Unsupported control type" with the value as source.
ControlType controlTypeFromWire(const Value& value);

}  // namespace orvane::protocol
