/*
 * Checks both argument readers with tables of inputs and expected results, mostly at the edges of
 * length, type and range; a failing row prints its input as text.
 */
#include "native/capture/binding/capture_arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.h"

namespace orvane::native::capture {
namespace {

// JSON has no form for NaN or the infinities, so those are printed with std::to_string instead.
std::string toJsonForTest(const Value& value) {
  if (value.isDouble() && !std::isfinite(value.asDouble())) return std::to_string(value.asDouble());
  return toJson(value);
}

TEST(CaptureArgumentsTest, NativeSourceNumbers) {
  // Length and value are separate limits: "0000000007" has ten characters and reads as 7, while
  // "00000000001" has eleven and is refused although its value is 1. The full-width digit is
  // refused because its UTF-8 bytes are not ASCII digits.
  const std::pair<Value, std::optional<std::uint32_t>> cases[] = {
      {Value("1"), 1u},
      {Value("42"), 42u},
      {Value("4294967295"), 4294967295u},
      {Value("0000000007"), 7u},
      {Value("0"), std::nullopt},
      {Value(""), std::nullopt},
      {Value("00000000001"), std::nullopt},
      {Value("12345678901"), std::nullopt},
      {Value("-1"), std::nullopt},
      {Value("+1"), std::nullopt},
      {Value(" 1"), std::nullopt},
      {Value("4294967296"), std::nullopt},
      {Value("9999999999"), std::nullopt},
      {Value("１"), std::nullopt},
      {Value(7), std::nullopt},
      {Value(7.0), std::nullopt},
      {Value(), std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(nativeSourceNumber(in), out) << toJsonForTest(in);
}

TEST(CaptureArgumentsTest, FrameRatesSaturateAndTreatNaNAsAbsent) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // 9223372036854775807.0 isn't representable as a double and rounds to 2^63, so it tests the
  // first saturating value. -0.5 and -1.5 show truncation toward zero: 0 and -1, not -1 and -2.
  const std::pair<Value, std::int64_t> cases[] = {
      {Value(), 30},
      {Value("60"), 30},
      {Value(true), 30},
      {Value(24), 24},
      {Value(120), 120},
      {Value(29.97), 29},
      {Value(-0.5), 0},
      {Value(-1.5), -1},
      {Value(std::nan("")), 30},
      {Value(INFINITY), kMax},
      {Value(-INFINITY), kMin},
      {Value(1e300), kMax},
      {Value(-1e300), kMin},
      {Value(9223372036854775807.0), kMax},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(frameRateArgument(in), out) << toJsonForTest(in);
}

}  // namespace
}  // namespace orvane::native::capture
