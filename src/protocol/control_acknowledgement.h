// The host's answer to one control message, sent back as a packet of kind
// "input-ack".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace orvane::protocol {

enum class ControlAckDisposition {
  applied,
  ignored,
  rejected,
};

std::string_view toWire(ControlAckDisposition disposition);

class ControlAcknowledgement {
 public:
  // `reason` is a short lower-case hyphenated word such as "duplicate".
  ControlAcknowledgement(std::int64_t sequence, ControlAckDisposition disposition,
                         std::optional<std::string> reason = std::nullopt);

  // "sequence", "disposition", and "reason" only when set.
  ValueMap toJson() const;

  std::int64_t sequence() const { return sequence_; }
  ControlAckDisposition disposition() const { return disposition_; }
  const std::optional<std::string>& reason() const { return reason_; }

  friend bool operator==(const ControlAcknowledgement&, const ControlAcknowledgement&) = default;

 private:
  std::int64_t sequence_;
  ControlAckDisposition disposition_;
  std::optional<std::string> reason_;
};

}  // namespace orvane::protocol
