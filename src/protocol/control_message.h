// One remote-control message from the phone, as it arrives in a data-channel
// packet of kind "control".
#pragma once

#include <cstdint>

#include "core/value.h"
#include "protocol/control_type.h"

namespace orvane::protocol {

class ControlMessage {
 public:
  // Builds a message as given; nothing is checked (merged scroll messages are
  // made this way). Only fromJson validates.
  ControlMessage(std::int64_t sequence, std::int64_t geometryVersion, ControlType type,
                 ValueMap payload);

  // Strict reader: counters, type, and the payload rules of the type. Throws
  // ProtocolFormatException at the first broken rule.
  static ControlMessage fromJson(const ValueMap& json);

  // "sequence", "geometryVersion", "type", "payload", in this order.
  ValueMap toJson() const;

  std::int64_t sequence() const { return sequence_; }
  std::int64_t geometryVersion() const { return geometryVersion_; }
  ControlType type() const { return type_; }
  const ValueMap& payload() const { return payload_; }

  friend bool operator==(const ControlMessage&, const ControlMessage&) = default;

 private:
  std::int64_t sequence_;
  std::int64_t geometryVersion_;
  ControlType type_;
  ValueMap payload_;
};

}  // namespace orvane::protocol
