/*
 * Reads single members of a decoded JSON object as exact C++ types, without turning texts or
 * booleans into numbers. Each reader looks the value up, tests its stored kind and either returns
 * a copy or ends in the shared fail helper, which builds the exception.
 */
#include "protocol/field_readers.h"

#include <cmath>

#include "core/errors.h"
#include "core/text.h"

namespace orvane::protocol {
namespace {

// Joins key and rule as they are, so each rule begins with a space. Being noreturn, it can end a
// reader that has no value to return.
[[noreturn]] void fail(std::string_view key, std::string_view rule, const Value& found) {
  std::string message(key);
  message += rule;
  throw ProtocolFormatException(std::move(message), found);
}

// 2^63: the first double above the int64 range. Every integral double below
// it, down to and including -2^63, converts without overflow.
constexpr double kInt64Bound = 9223372036854775808.0;

}  // namespace

std::int64_t requiredInt(const ValueMap& json, std::string_view key) {
  const Value& value = json.get(key);
  if (const auto* integer = value.ifInt()) {
    return *integer;
  }
  if (const auto* number = value.ifDouble(); number != nullptr && std::isfinite(*number)) {
    // A finite fraction such as 1.5 gets its own message; 1e19 has no fraction and falls through
    // to the range failure below.
    if (std::trunc(*number) != *number) {
      fail(key, " must be an integer", value);
    }
    // The range is half open: -2^63 is accepted and 2^63 is not, because casting a double outside
    // the int64 range is undefined behaviour.
    if (*number >= -kInt64Bound && *number < kInt64Bound) {
      return static_cast<std::int64_t>(*number);
    }
  }
  fail(key, " must be a finite integer", value);
}

double requiredDouble(const ValueMap& json, std::string_view key) {
  const Value& value = json.get(key);
  if (const auto* integer = value.ifInt()) {
    // Integers beyond 2^53 may be rounded to the nearest double.
    return static_cast<double>(*integer);
  }
  if (const auto* number = value.ifDouble(); number != nullptr && std::isfinite(*number)) {
    return *number;
  }
  fail(key, " must be a finite number", value);
}

bool requiredBool(const ValueMap& json, std::string_view key) {
  const Value& value = json.get(key);
  if (const auto* flag = value.ifBool()) {
    return *flag;
  }
  fail(key, " must be a boolean", value);
}

std::string requiredString(const ValueMap& json, std::string_view key) {
  const Value& value = json.get(key);
  if (const auto* text = value.ifString(); text != nullptr && !isBlank(*text)) {
    return *text;
  }
  fail(key, " must be a non-empty string", value);
}

std::optional<std::string> optionalString(const ValueMap& json, std::string_view key) {
  const Value& value = json.get(key);
  if (value.isNull()) {
    return std::nullopt;
  }
  if (const auto* text = value.ifString()) {
    return *text;
  }
  fail(key, " must be a string", value);
}

ValueMap stringMap(const Value& value, std::string_view key) {
  if (const auto* map = value.ifMap()) {
    return *map;
  }
  fail(key, " must be an object", value);
}

}  // namespace orvane::protocol
