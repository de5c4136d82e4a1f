// Readers of the capture methods' arguments and of the display-media
// constraints the interception answers.
#pragma once

#include <cstdint>
#include <optional>

#include "core/value.h"

namespace orvane::native::capture {

inline constexpr std::int64_t kDefaultFrameRate = 30;

// A text of 1 to 10 ASCII digits (leading zeros allowed) whose value lies in
// 1..4294967295; none for anything else, other types included.
std::optional<std::uint32_t> nativeSourceNumber(const Value& value);

// A number's integer part (toward zero), saturated to the 64-bit range; NaN
// and anything that is not a number give 30.
std::int64_t frameRateArgument(const Value& value);

}  // namespace orvane::native::capture
