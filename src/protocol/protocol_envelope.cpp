/*
 * Builds, reads and writes the envelope that carries a signal's payload between devices. New
 * envelopes come from create, which takes the clock time and passes it to createAt; received ones
 * come from fromJson, which checks each field before constructing. toJson writes the same fields
 * back, and withSignature adds a signature to a copy.
 */
#include "protocol/protocol_envelope.h"

#include <algorithm>
#include <utility>

#include "core/clock.h"
#include "core/errors.h"
#include "protocol/field_readers.h"

namespace orvane::protocol {
namespace {

// Digits 0-9 then a-z; negative values get a leading "-".
std::string base36(std::int64_t value) {
  constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  // The magnitude as unsigned, so that the most negative value does not overflow.
  std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  std::string digits;
  // The loop body runs at least once, so 0 gives "0" and not an empty text.
  do {
    digits.push_back(kDigits[magnitude % 36]);
    magnitude /= 36;
  } while (magnitude != 0);
  if (value < 0) {
    digits.push_back('-');
  }
  // Digits were collected from the lowest up, with the sign last, so reversing puts both in place.
  // For 71 the loop pushes z, then 1, and the result is "1z".
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Division by 1000 rounded toward negative infinity.
std::int64_t floorMilliseconds(std::int64_t microseconds) {
  // Integer division truncates toward zero, so -1 gives 0 with remainder -1 and must be lowered to
  // -1. -1000 leaves no remainder and stays -1.
  std::int64_t milliseconds = microseconds / 1000;
  if (microseconds % 1000 < 0) {
    --milliseconds;
  }
  return milliseconds;
}

}  // namespace

ProtocolEnvelope::ProtocolEnvelope(std::string sessionId, std::string senderDeviceId,
                                   std::string messageId, std::int64_t sentAtMs, SignalType type,
                                   ValueMap payload, std::optional<std::string> signature)
    : sessionId_(std::move(sessionId)),
      senderDeviceId_(std::move(senderDeviceId)),
      messageId_(std::move(messageId)),
      sentAtMs_(sentAtMs),
      type_(type),
      payload_(std::move(payload)),
      signature_(std::move(signature)) {}

ProtocolEnvelope ProtocolEnvelope::create(std::string sessionId, std::string senderDeviceId,
                                          SignalType type, ValueMap payload,
                                          std::optional<std::string> messageId) {
  // One clock reading serves both the generated id and the sending time.
  return createAt(utcNowMicroseconds(), std::move(sessionId), std::move(senderDeviceId), type,
                  std::move(payload), std::move(messageId));
}

ProtocolEnvelope ProtocolEnvelope::createAt(std::int64_t utcMicroseconds, std::string sessionId,
                                            std::string senderDeviceId, SignalType type,
                                            ValueMap payload,
                                            std::optional<std::string> messageId) {
  // The id must be built before the next statement moves senderDeviceId away. The generated form
  // uses the full microseconds, not the rounded milliseconds.
  std::string id =
      messageId ? std::move(*messageId) : senderDeviceId + "-" + base36(utcMicroseconds);
  return ProtocolEnvelope(std::move(sessionId), std::move(senderDeviceId), std::move(id),
                          floorMilliseconds(utcMicroseconds), type, std::move(payload));
}

ProtocolEnvelope ProtocolEnvelope::fromJson(const ValueMap& json) {
  // The version is checked before any other field, so an envelope of another version is reported
  // as such and not by whichever field it lacks.
  const std::int64_t version = requiredInt(json, "version");
  if (version != kVersion) {
    throw ProtocolFormatException("Unsupported protocol version " + std::to_string(version) +
                                  "; expected " + std::to_string(kVersion));
  }
  std::string sessionId = requiredString(json, "sessionId");
  std::string senderDeviceId = requiredString(json, "senderDeviceId");
  std::string messageId = requiredString(json, "messageId");
  const std::int64_t sentAtMs = requiredInt(json, "sentAtMs");
  const SignalType type = signalTypeFromWire(json.get("type"));
  // A missing payload reads as null and is refused; an empty object is accepted.
  ValueMap payload = stringMap(json.get("payload"), "payload");
  std::optional<std::string> signature = optionalString(json, "signature");
  return ProtocolEnvelope(std::move(sessionId), std::move(senderDeviceId), std::move(messageId),
                          sentAtMs, type, std::move(payload), std::move(signature));
}

ValueMap ProtocolEnvelope::toJson() const {
  ValueMap json;
  // Room for the seven fixed members and the optional signature.
  json.reserve(8);
  json.append("version", Value(kVersion));
  json.append("sessionId", Value(sessionId_));
  json.append("senderDeviceId", Value(senderDeviceId_));
  json.append("messageId", Value(messageId_));
  json.append("sentAtMs", Value(sentAtMs_));
  json.append("type", Value(toWire(type_)));
  json.append("payload", Value(payload_));
  // Without a signature the key is left out, which fromJson reads back as none.
  if (signature_) {
    json.append("signature", Value(*signature_));
  }
  return json;
}

ProtocolEnvelope ProtocolEnvelope::withSignature(std::string signature) const {
  // The envelope itself stays unchanged; a signature already present is replaced only in the copy.
  ProtocolEnvelope copy = *this;
  copy.signature_ = std::move(signature);
  return copy;
}

}  // namespace orvane::protocol
