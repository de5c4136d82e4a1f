// Test helpers for the wire readers: decode JSON text, catch the format error
// a reader throws, and print values readably in failure messages.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "core/value.h"

namespace orvane {

inline void PrintTo(const Value& value, std::ostream* out) { *out << value.describe(); }

namespace protocol::testing {

inline ValueMap jsonObject(std::string_view text) { return parseJson(text).asMap(); }

// The ProtocolFormatException that `read` throws; a test failure when it
// returns or throws something else.
template <typename Read>
ProtocolFormatException formatErrorOf(Read&& read) {
  try {
    read();
  } catch (const ProtocolFormatException& error) {
    return error;
  }
  ADD_FAILURE() << "expected a ProtocolFormatException";
  return ProtocolFormatException("<nothing thrown>");
}

// What a failing read must report: its message and, when the rule attaches
// one, the offending value.
struct ExpectedError {
  std::string message;
  std::optional<Value> source = std::nullopt;
};

// Equal values, where a NaN source matches an expected NaN.
inline bool sameSource(const std::optional<Value>& a, const std::optional<Value>& b) {
  const bool bothNaN = a && b && a->isDouble() && b->isDouble() && std::isnan(a->asDouble()) &&
                       std::isnan(b->asDouble());
  return bothNaN || a == b;
}

inline void expectError(const ProtocolFormatException& error, const ExpectedError& expected) {
  EXPECT_EQ(error.message(), expected.message);
  EXPECT_PRED2(sameSource, error.source(), expected.source)
      << "source of \"" << expected.message << "\"";
}

inline std::string repeat(std::string_view unit, std::size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) {
    text += unit;
  }
  return text;
}

}  // namespace protocol::testing
}  // namespace orvane
