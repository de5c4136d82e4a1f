/*
 * Converts a control message between JSON and a typed object. Reading goes from the counters to
 * the type and then the payload, because the type decides which payload rules apply. Writing
 * checks nothing, so a message built through the constructor goes out as given.
 */
#include "protocol/control_message.h"

#include <utility>

#include "core/errors.h"
#include "protocol/control_payload.h"
#include "protocol/field_readers.h"

namespace orvane::protocol {

ControlMessage::ControlMessage(std::int64_t sequence, std::int64_t geometryVersion,
                               ControlType type, ValueMap payload)
    : sequence_(sequence),
      geometryVersion_(geometryVersion),
      type_(type),
      payload_(std::move(payload)) {}

ControlMessage ControlMessage::fromJson(const ValueMap& json) {
  const std::int64_t sequence = requiredInt(json, "sequence");
  const std::int64_t geometryVersion = requiredInt(json, "geometryVersion");
  // Both counters are read before either sign is tested, so a missing geometryVersion is reported
  // ahead of a negative sequence.
  if (sequence < 0 || geometryVersion < 0) {
    throw ProtocolFormatException("sequence and geometryVersion cannot be negative");
  }
  const ControlType type = controlTypeFromWire(json.get("type"));
  ValueMap payload = stringMap(json.get("payload"), "payload");
  validateControlPayload(type, payload);
  return ControlMessage(sequence, geometryVersion, type, std::move(payload));
}

ValueMap ControlMessage::toJson() const {
  ValueMap json;
  json.reserve(4);
  json.append("sequence", Value(sequence_));
  json.append("geometryVersion", Value(geometryVersion_));
  json.append("type", Value(toWire(type_)));
  json.append("payload", Value(payload_));
  return json;
}

}  // namespace orvane::protocol
