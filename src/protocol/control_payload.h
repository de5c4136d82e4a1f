// The payload rules of each control message type.
#pragma once

#include "core/value.h"
#include "protocol/control_type.h"

namespace orvane::protocol {

// Throws ProtocolFormatException at the first rule of the type that the
// payload breaks; returns when it keeps them all.
void validateControlPayload(ControlType type, const ValueMap& payload);

}  // namespace orvane::protocol
