// What the status-bar menu shows, read from the library's menu snapshot.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"

namespace orvane::shell {

struct MenuState {
  std::string statusTitle = "Not sharing";
  std::string sourceTitle;
  bool sourceVisible = false;
  bool startVisible = true;
  bool startEnabled = false;
  std::string stopTitle = "Stop Sharing";
  bool stopEnabled = false;
  // The outline icon when idle, the filled one otherwise.
  bool iconFilled = false;
  std::string iconDescription = "Orvane is not sharing";

  friend bool operator==(const MenuState&, const MenuState&) = default;
};

inline constexpr const char* kEmergencyStopTooltip = "Emergency stop: Control\u2013Alt\u2013Super\u2013Esc";

// The menu for a snapshot; none when it is not a map holding a string
// "phase" (then nothing changes).
std::optional<MenuState> readMenuSnapshot(const Value& snapshot);

}  // namespace orvane::shell
