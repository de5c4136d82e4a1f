// Whether the host accepts remote input now; the payload of the
// "control.availability" signal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/value.h"

namespace orvane::protocol {

enum class RemoteControlBlockReason {
  // The Accessibility permission is missing.
  permissionRequired,
  // The host is busy with an operation of its own.
  hostOperation,
  unknown,
};

std::string_view toWire(RemoteControlBlockReason reason);

class RemoteControlAvailability {
 public:
  explicit RemoteControlAvailability(bool available,
                                     std::optional<RemoteControlBlockReason> reason = std::nullopt,
                                     std::optional<std::int64_t> resumeAtMs = std::nullopt);

  // The three values the host controller announces.
  static RemoteControlAvailability accepting();
  static RemoteControlAvailability blockedForPermission();
  static RemoteControlAvailability blockedByHostOperation();

  // {"available"}; when not available also "reason" ("unknown" when unset)
  // and "resumeAtMs" when set. An available value writes neither.
  ValueMap toJson() const;

  bool available() const { return available_; }
  const std::optional<RemoteControlBlockReason>& reason() const { return reason_; }
  // Milliseconds since the Unix epoch when input is expected back.
  const std::optional<std::int64_t>& resumeAtMs() const { return resumeAtMs_; }

  friend bool operator==(const RemoteControlAvailability&,
                         const RemoteControlAvailability&) = default;

 private:
  bool available_;
  std::optional<RemoteControlBlockReason> reason_;
  std::optional<std::int64_t> resumeAtMs_;
};

}  // namespace orvane::protocol
