/*
 * Checks the strict field readers against accepted values, wrong kinds and numeric limits. Most
 * inputs are wrapped in an object under the key "k", passed to one reader, and compared with the
 * expected result or with the exact message and source of the exception. Tables of optional values
 * let a missing member run through the same checks as a present one.
 */
#include "protocol/field_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/testing/format_error_testing.h"

namespace orvane::protocol {
namespace {

using testing::ExpectedError;
using testing::expectError;
using testing::formatErrorOf;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The member under key "k"; none leaves the key out.
ValueMap member(const std::optional<Value>& value) {
  // An empty optional leaves the object without the key, which is a different input from a key
  // holding null, although the readers treat both alike.
  ValueMap json;
  if (value) {
    json.set("k", *value);
  }
  return json;
}

// Every failure names the key and carries the value found, null when missing.
template <typename Read>
void expectRejected(Read read, const std::optional<Value>& input, const std::string& rule) {
  // The trace names the input in failure output, since the comparison itself happens in a helper
  // shared by every row.
  SCOPED_TRACE(input ? input->describe() : "<missing>");
  // The expected message is the key followed directly by the rule, so rules are passed with their
  // leading space. A missing member is expected to report a null source.
  expectError(formatErrorOf([&] { read(member(input), "k"); }),
              ExpectedError{"k" + rule, input.value_or(Value())});
}

// The rows reach both ends of the range: kMax and kMin as integers, and -2^63 as a double, which
// is exactly kMin. 4611686018427387904 is 2^62, a power of two that a double holds without
// rounding.
TEST(RequiredInt, AcceptsIntegersAndIntegralDoubles) {
  const struct {
    Value input;
    std::int64_t expected;
  } cases[] = {
      {Value(3), 3},
      {Value(3.0), 3},
      {Value(1700.0), 1700},
      {Value(-0.0), 0},
      {Value(kMax), kMax},
      {Value(kMin), kMin},
      {Value(-9223372036854775808.0), kMin},
      {Value(4611686018427387904.0), 4611686018427387904},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(requiredInt(member(c.input), "k"), c.expected) << c.input.describe();
  }
}

// Even 1e-300 counts as a fraction: truncation gives 0, which differs from the input, so it is
// refused rather than read as 0.
TEST(RequiredInt, RejectsFractionsAsNotIntegers) {
  for (const Value& input : {Value(1.5), Value(-0.5), Value(1e-300), Value(1700.25)}) {
    expectRejected(requiredInt, input, " must be an integer");
  }
}

// These inputs share the second message of requiredInt. 1e19 and 1e308 are whole numbers, so they
// pass the fraction test and fail only on range.
TEST(RequiredInt, RejectsNonNumbersNonFiniteAndOutOfRangeAsNotFiniteIntegers) {
  const std::optional<Value> cases[] = {
      std::nullopt,
      Value(),
      Value("1"),
      Value(true),
      Value(ValueList{}),
      Value(ValueMap{}),
      Value(kNaN),
      Value(kInf),
      Value(-kInf),
      // Integral doubles beyond int64 must not be cast.
      Value(9223372036854775808.0),
      Value(1e19),
      Value(-1e19),
      Value(1e308),
      Value(-1e308),
  };
  for (const auto& input : cases) {
    expectRejected(requiredInt, input, " must be a finite integer");
  }
}

TEST(RequiredInt, ReadsOutOfRangeIntegerTextAsRejected) {
  // The JSON reader turns an integer beyond int64 into a double.
  const ValueMap json = testing::jsonObject(R"({"k": 9223372036854775808})");
  // 9223372036854775808 is 2^63, one above the largest int64, and a double holds it exactly, so
  // the expected source can be written as a literal.
  expectError(formatErrorOf([&] { requiredInt(json, "k"); }),
              {"k must be a finite integer", Value(9223372036854775808.0)});
}

// kMax is 2^63 - 1, which a double cannot hold; both the conversion and the literal in the table
// round to 2^63, so they compare equal.
TEST(RequiredDouble, AcceptsFiniteNumbers) {
  const struct {
    Value input;
    double expected;
  } cases[] = {
      {Value(2.5), 2.5},     {Value(3), 3.0},
      {Value(-0.0), -0.0},   {Value(kMax), 9223372036854775807.0},
      {Value(1e308), 1e308},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(requiredDouble(member(c.input), "k"), c.expected) << c.input.describe();
  }
}

// NaN and both infinities are doubles, so they pass the kind test and are stopped by the
// finiteness test.
TEST(RequiredDouble, RejectsEverythingElse) {
  const std::optional<Value> cases[] = {std::nullopt, Value(),     Value("1.0"), Value(false),
                                        Value(kNaN),  Value(kInf), Value(-kInf)};
  for (const auto& input : cases) {
    expectRejected(requiredDouble, input, " must be a finite number");
  }
}

TEST(RequiredBool, AcceptsOnlyBooleans) {
  EXPECT_TRUE(requiredBool(member(Value(true)), "k"));
  EXPECT_FALSE(requiredBool(member(Value(false)), "k"));
  // Neither the number 1 nor the text "true" is taken as a boolean.
  const std::optional<Value> rejected[] = {std::nullopt, Value(), Value(1), Value("true")};
  for (const auto& input : rejected) {
    expectRejected(requiredBool, input, " must be a boolean");
  }
}

// The padding must survive: white space decides only whether a text is blank and is not removed
// from the result.
TEST(RequiredString, ReturnsNonBlankTextUnchanged) {
  for (const char* text : {"a", "  padded  ", "\u00a0x\ufeff"}) {
    EXPECT_EQ(requiredString(member(Value(text)), "k"), text);
  }
}

TEST(RequiredString, RejectsBlankAndNonText) {
  const std::optional<Value> cases[] = {
      std::nullopt,
      Value(),
      Value(""),
      Value("  "),
      Value("\t\n"),
      // Unicode white space and the byte-order mark count as blank.
      Value("\u00a0\u3000\ufeff\u2028"),
      Value(1),
      Value(ValueList{Value("a")}),
  };
  for (const auto& input : cases) {
    expectRejected(requiredString, input, " must be a non-empty string");
  }
}

// Unlike requiredString, the empty text and a text of two spaces are valid here and stay distinct
// from none.
TEST(OptionalString, ReadsNullAsNoneAndAnyTextAsIs) {
  EXPECT_EQ(optionalString(member(std::nullopt), "k"), std::nullopt);
  EXPECT_EQ(optionalString(member(Value()), "k"), std::nullopt);
  EXPECT_EQ(optionalString(member(Value("")), "k"), "");
  EXPECT_EQ(optionalString(member(Value("  ")), "k"), "  ");
  for (const Value& input : {Value(0), Value(false), Value(ValueMap{})}) {
    expectRejected(optionalString, input, " must be a string");
  }
}

TEST(StringMap, CopiesAnObjectAndKeepsItsOrder) {
  const Value object = testing::jsonObject(R"({"b": 1, "a": [true], "c": {"d": null}})");
  const ValueMap map = stringMap(object, "payload");
  EXPECT_EQ(Value(map), object);
  // Fatal on purpose, because the next check dereferences begin() and needs a map that is not
  // empty.
  ASSERT_EQ(map.size(), 3u);
  // The input lists b before a, so a map that sorted its keys would fail here.
  EXPECT_EQ(map.begin()->first, "b");
  EXPECT_TRUE(stringMap(Value(ValueMap{}), "payload").empty());
}

TEST(StringMap, RejectsNonObjectsNamingTheGivenKey) {
  // The text "{}" is refused as well; a string is not parsed as JSON a second time.
  for (const Value& input : {Value(), Value(ValueList{}), Value("{}"), Value(0)}) {
    expectError(formatErrorOf([&] { stringMap(input, "frame"); }),
                {"frame must be an object", input});
  }
}

TEST(FieldReaders, ErrorTextStartsWithTheTypeName) {
  // An empty object is enough, since a missing member fails like a null one.
  const auto error = formatErrorOf([] { requiredBool(ValueMap{}, "isRunning"); });
  EXPECT_EQ(error.toString(), "ProtocolFormatException: isRunning must be a boolean");
  EXPECT_EQ(error.errorType(), "ProtocolFormatException");
}

}  // namespace
}  // namespace orvane::protocol
