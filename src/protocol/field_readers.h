// Strict typed reads of one member of a decoded JSON object. Each failure is a
// ProtocolFormatException whose message starts with the key and whose source is
// the value found there (null when the key is missing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace orvane::protocol {

// A number without NaN, infinity or fraction (3 and 3.0 both give 3) that fits
// a 64-bit integer.
std::int64_t requiredInt(const ValueMap& json, std::string_view key);

// Any finite number; integers are converted.
double requiredDouble(const ValueMap& json, std::string_view key);

bool requiredBool(const ValueMap& json, std::string_view key);

// A text that is not blank, returned unchanged (not trimmed).
std::string requiredString(const ValueMap& json, std::string_view key);

// Null or missing gives none; any text, the empty text included, is returned.
std::optional<std::string> optionalString(const ValueMap& json, std::string_view key);

// The value as a map of its own; `key` only names the value in the message.
ValueMap stringMap(const Value& value, std::string_view key);

}  // namespace orvane::protocol
