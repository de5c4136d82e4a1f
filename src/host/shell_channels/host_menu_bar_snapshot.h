// What the status-bar menu shows; the host controller sends one whenever it
// changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace orvane::host {

enum class HostMenuBarPhase { idle, preview, waiting, viewing, connected };

// The member's name.
std::string_view toWire(HostMenuBarPhase phase);

struct HostMenuBarSnapshot {
  HostMenuBarPhase phase = HostMenuBarPhase::idle;
  bool canStartRemoteAccess = false;
  std::optional<std::string> sourceName;
  std::optional<std::string> peerName;

  // All four keys always; absent names travel as null.
  ValueMap toJson() const;

  friend bool operator==(const HostMenuBarSnapshot&, const HostMenuBarSnapshot&) = default;
};

}  // namespace orvane::host
