// Strict JSON for wire records: duplicate keys are refused, numbers keep
// their exact value, nesting is bounded. Writing keeps map order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/value.h"

namespace orvane {

struct JsonLimits {
  // Nested arrays and objects allowed: 0 admits only a scalar, 1 "[]" or
  // "{}", and so on. The reader recurses once per level, so keep it modest.
  std::size_t maxDepth = 64;
  // Texts longer than this are refused before parsing.
  std::size_t maxBytes = 16 * 1024 * 1024;
};

// Parses one JSON text into a Value. Integers that fit int64 become integers
// ("-0" is the integer 0); every other number (fraction, exponent, or an
// integer outside int64) becomes the double nearest its text, a signed zero
// when it is too small for a double. Throws FormatException on malformed
// text, a duplicate key in one object, nesting deeper than the limit,
// invalid UTF-8, a \u escape of a surrogate without its pair (it has no
// UTF-8 form; "\u0000" is accepted), a number beyond the double range or
// trailing content. Messages name the offset of the fault where known.
Value parseJson(std::string_view text, const JsonLimits& limits = {});

// Writes a Value as compact JSON: map members in insertion order, integers in
// decimal, doubles in their shortest round-trip form with ".0" when integral
// ("1.0", "0.1", "1e+21", "1e-7"), strings with the minimal escapes
// (", \, control characters as \b \f \n \r \t or \u00XX). Throws ArgumentError
// for NaN or infinite doubles and for bytes, which JSON cannot carry.
std::string toJson(const Value& value);

// Appends the JSON string literal of text (with quotes) to out. Bytes that
// are not UTF-8 are written as U+FFFD, one per byte (as utf16Length counts
// them), so the output is always valid JSON.
void appendJsonString(std::string& out, std::string_view text);
// Appends a double in the number form toJson uses.
void appendJsonNumber(std::string& out, double value);

}  // namespace orvane
