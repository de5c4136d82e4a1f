// The unit of the signaling protocol: one envelope per WebSocket text frame,
// or inside a data-channel packet of kind "signal".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/value.h"
#include "protocol/signal_type.h"

namespace orvane::protocol {

class ProtocolEnvelope {
 public:
  static constexpr std::int64_t kVersion = 1;

  // Builds an envelope of version 1 as given; nothing is checked.
  ProtocolEnvelope(std::string sessionId, std::string senderDeviceId, std::string messageId,
                   std::int64_t sentAtMs, SignalType type, ValueMap payload,
                   std::optional<std::string> signature = std::nullopt);

  // A new unsigned envelope stamped with the current UTC time (the running
  // loop's clock). Without a message id, the id is the sender id, "-" and the
  // microsecond time in base 36.
  static ProtocolEnvelope create(std::string sessionId, std::string senderDeviceId, SignalType type,
                                 ValueMap payload,
                                 std::optional<std::string> messageId = std::nullopt);

  // As create, with the clock reading (microseconds since the Unix epoch)
  // given instead of read.
  static ProtocolEnvelope createAt(std::int64_t utcMicroseconds, std::string sessionId,
                                   std::string senderDeviceId, SignalType type, ValueMap payload,
                                   std::optional<std::string> messageId = std::nullopt);

  // Strict reader; throws ProtocolFormatException at the first broken rule.
  static ProtocolEnvelope fromJson(const ValueMap& json);

  // "version", "sessionId", "senderDeviceId", "messageId", "sentAtMs",
  // "type", "payload", and "signature" only when signed.
  ValueMap toJson() const;

  // The same envelope with the signature set (or replaced).
  ProtocolEnvelope withSignature(std::string signature) const;

  std::int64_t version() const { return kVersion; }
  const std::string& sessionId() const { return sessionId_; }
  const std::string& senderDeviceId() const { return senderDeviceId_; }
  const std::string& messageId() const { return messageId_; }
  std::int64_t sentAtMs() const { return sentAtMs_; }
  SignalType type() const { return type_; }
  const ValueMap& payload() const { return payload_; }
  const std::optional<std::string>& signature() const { return signature_; }

  friend bool operator==(const ProtocolEnvelope&, const ProtocolEnvelope&) = default;

 private:
  std::string sessionId_;
  std::string senderDeviceId_;
  std::string messageId_;
  std::int64_t sentAtMs_;
  SignalType type_;
  ValueMap payload_;
  std::optional<std::string> signature_;
};

}  // namespace orvane::protocol
