// The records in which the host application holds the native bridge's
// answers: system availability, privacy permissions, window owners, source
// validations and thumbnails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"
#include "protocol/remote_source.h"

namespace orvane::host {

enum class HostPermissionState { granted, denied, unknown };

// "granted" and "denied"; anything else reads unknown.
HostPermissionState hostPermissionStateFromWire(const Value& value);
std::string_view name(HostPermissionState state);

// Why the Mac may not be controlled now; the wire values are the native
// availability reasons.
enum class HostSystemBlockReason { screenLocked, deviceSleep, screensSleep, sessionInactive, powerOff, unknown };

// The reason whose wire value equals the value, else unknown.
HostSystemBlockReason hostSystemBlockReasonFromWire(const Value& value);
// "HostSystemBlockReason.powerOff" and so on.
std::string toString(HostSystemBlockReason reason);

enum class HostSourceValidationReason {
  available,
  closed,
  minimized,
  identityChanged,
  permissionDenied,
  systemUnavailable,
  unknown
};

// The member whose name equals the text exactly; none for anything else.
std::optional<HostSourceValidationReason> hostSourceValidationReasonFromWire(const Value& value);
std::string_view name(HostSourceValidationReason reason);

struct HostSystemStatus {
  bool available = false;
  // Set only while unavailable.
  std::optional<HostSystemBlockReason> reason = HostSystemBlockReason::unknown;

  static HostSystemStatus availableNow() { return {true, std::nullopt}; }
  static HostSystemStatus unavailable(HostSystemBlockReason reason) { return {false, reason}; }
  // Available only for the boolean true under "available"; the reason is
  // read only when unavailable.
  static HostSystemStatus fromJson(const ValueMap& json);

  friend bool operator==(const HostSystemStatus&, const HostSystemStatus&) = default;
};

struct HostPermissionSnapshot {
  HostPermissionState screenRecording = HostPermissionState::unknown;
  HostPermissionState accessibility = HostPermissionState::unknown;

  static HostPermissionSnapshot fromJson(const ValueMap& json);

  friend bool operator==(const HostPermissionSnapshot&, const HostPermissionSnapshot&) = default;
};

// The process that owns a window source, as the native listing saw it.
struct HostSourceIdentity {
  std::int64_t ownerProcessId = 0;
  std::string ownerBundleId;
  // The owner's launch time in milliseconds since 1970.
  std::int64_t ownerStartedAt = 0;

  // A live process id, a launch time and a clean, non-empty bundle id.
  bool isUsableCaptureAnchor() const;
  // Same process, bundle id and launch time.
  bool matches(const std::optional<HostSourceIdentity>& other) const;

  friend bool operator==(const HostSourceIdentity&, const HostSourceIdentity&) = default;
};

// A source together with the owner identity the native side reported for it.
// The identity travels beside the source and is never part of its wire form.
struct HostSource {
  protocol::RemoteSource source;
  std::optional<HostSourceIdentity> identity;

  friend bool operator==(const HostSource&, const HostSource&) = default;
};

struct HostSourceValidation {
  HostSourceValidationReason reason = HostSourceValidationReason::unknown;
  // Present only for available.
  std::optional<HostSource> source;
  std::optional<std::string> validationStage;

  friend bool operator==(const HostSourceValidation&, const HostSourceValidation&) = default;
};

struct HostWindowThumbnail {
  std::int64_t geometryVersion = 0;
  // JPEG bytes, never empty.
  Bytes data;
};

}  // namespace orvane::host
