/*
 * Translates control types to their wire strings and back. Both directions search the same table,
 * so a type is written and read under one spelling, and a value that matches no row ends in an
 * exception.
 */
#include "protocol/control_type.h"

#include "core/errors.h"
#include "protocol/wire_enum.h"

namespace orvane::protocol {
namespace {

// A new enumerator needs its own row and a larger count.
constexpr WireNames<ControlType, 12> kControlTypeNames{{
    {ControlType::pointerMove, "pointer.move"},
    {ControlType::pointerDown, "pointer.down"},
    {ControlType::pointerUp, "pointer.up"},
    {ControlType::scroll, "pointer.scroll"},
    {ControlType::keyDown, "key.down"},
    {ControlType::keyUp, "key.up"},
    {ControlType::text, "text.insert"},
    {ControlType::setInputMode, "input.mode"},
    {ControlType::requestSourceList, "source.request-list"},
    {ControlType::selectSource, "source.select"},
    {ControlType::openApplication, "app.open"},
    {ControlType::viewport, "viewport.update"},
}};

}  // namespace

std::string_view toWire(ControlType type) { return wireNameOf(kControlTypeNames, type); }

ControlType controlTypeFromWire(const Value& value) {
  if (auto type = enumFromWire(kControlTypeNames, value)) {
    return *type;
  }
  // The rejected value travels with the exception as its source.
  throw ProtocolFormatException("Unsupported control type", value);
}

}  // namespace orvane::protocol
