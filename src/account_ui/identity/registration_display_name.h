// The display name this installation registers with: white space collapsed,
// clipped on a character boundary to the 80 UTF-16 units every registration
// and enrollment accepts, and trimmed again. A longer name would otherwise be
// refused by every attempt, forever.
#pragma once

#include <string>
#include <string_view>

namespace orvane::account_ui {

inline constexpr std::size_t kMaxRegistrationDisplayName = 80;

std::string registrationDisplayName(std::string_view name);

}  // namespace orvane::account_ui
