/*
 * Converts input modes to and from their wire strings through one table, so both directions use
 * the same spelling.
 */
#include "protocol/remote_input_mode.h"

#include "core/errors.h"
#include "protocol/wire_enum.h"

namespace orvane::protocol {
namespace {

constexpr WireNames<RemoteInputMode, 3> kInputModeNames{{
    {RemoteInputMode::directTouch, "direct-touch"},
    {RemoteInputMode::trackpad, "trackpad"},
    {RemoteInputMode::keyboard, "keyboard"},
}};

}  // namespace

std::string_view toWire(RemoteInputMode mode) { return wireNameOf(kInputModeNames, mode); }

RemoteInputMode remoteInputModeFromWire(const Value& value) {
  // No match comes back as an empty result, which leaves the choice of exception text to this
  // function.
  if (auto mode = enumFromWire(kInputModeNames, value)) {
    return *mode;
  }
  throw ProtocolFormatException("Unsupported input mode", value);
}

}  // namespace orvane::protocol
