// Lenient reads of statistics values: a value of the wrong kind is absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace orvane::session {

// A non-empty text.
std::optional<std::string> statsText(const ValueMap& values, std::string_view key);
// Any number, truncated toward zero (none when out of the 64-bit range).
std::optional<std::int64_t> statsInteger(const ValueMap& values, std::string_view key);
// Any number.
std::optional<double> statsReal(const ValueMap& values, std::string_view key);
bool statsTrue(const ValueMap& values, std::string_view key);

}  // namespace orvane::session
