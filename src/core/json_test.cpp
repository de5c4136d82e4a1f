/*
 * Exercises the JSON reader and writer against each other and against fixed expectations. Tables
 * list texts that must parse, with their values, and texts that must fail, with a fragment of the
 * message; further tests probe the depth and size limits and the duplicate check on a large
 * object. The number and string tests compare written text exactly and mostly read it back. A
 * final loop feeds randomly edited texts through both directions.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/errors.h"

namespace orvane {
namespace {

using namespace std::string_literals;

struct AcceptCase {
  std::string text;
  Value expected;
};

TEST(ParseJsonTest, Accepts) {
  // Integers stay integers up to the int64 bounds; 9223372036854775808, one past the maximum,
  // becomes a double. 1e-400 is too small for a double and turns into a zero that keeps its sign.
  // The s suffix on the expected a\0b keeps the characters after the NUL, which a plain literal
  // would drop.
  const std::vector<AcceptCase> cases = {
      {"null", Value()},
      {" \t\r\n true \n", true},
      {"0", 0},
      {"-0", 0},
      {"-0.0", -0.0},
      {"1700", 1700},
      {"1700.0", 1700.0},
      {"1E2", 100.0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 9223372036854775808.0},
      {"18446744073709551615", 18446744073709551615.0},
      {"-9223372036854775809", -9223372036854775809.0},
      {"12345678901234567890123", 12345678901234567890123.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"\"\"", ""},
      {R"("a\u0000b")", "a\0b"s},
      {R"("\ud83d\ude00 \u00e9 \/")", "\xF0\x9F\x98\x80 \xC3\xA9 /"},
      {"\"\xE2\x82\xAC\"", "\xE2\x82\xAC"},
      {R"([1, "two", [], {}])", ValueList{1, "two", ValueList{}, ValueMap{}}},
      {R"({"b": {"c": [null]}, "a": false})",
       ValueMap{{"b", ValueMap{{"c", ValueList{Value()}}}}, {"a", false}}},
      {R"({"": 1, "A": 2, "a": 3})", ValueMap{{"", 1}, {"A", 2}, {"a", 3}}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    try {
      const Value value = parseJson(text);
      EXPECT_EQ(value, expected);
      // 0.0 and -0.0 compare equal as doubles, so the sign is checked separately.
      if (value.isDouble()) {
        EXPECT_EQ(std::signbit(value.asDouble()), std::signbit(expected.asDouble()));
      }
    } catch (const FormatException& e) {
      ADD_FAILURE() << e.toString();
    }
  }
}

// The message is a fragment to search for, so a row may leave out the offset or the rest of the
// text.
struct JsonRejectCase {
  std::string text;
  std::string message;
};

TEST(ParseJsonTest, Rejects) {
  const std::vector<JsonRejectCase> cases = {
      {"", "Unexpected end of input"},
      {"   ", "Unexpected end of input"},
      {"[1, 2", "Unexpected end of input"},
      {R"({"a": 1, "a": 2})", "Duplicate key \"a\""},
      {R"([{"x": {"k": 1, "j": 2, "k": 3}}])", "Duplicate key \"k\""},
      {R"({"\u0061": 1, "a": 2})", "Duplicate key \"a\""},
      {"1 2", "Unexpected content after the JSON value (at offset 2)"},
      {"{} x", "Unexpected content after the JSON value (at offset 3)"},
      {"[]]", "Unexpected content after the JSON value"},
      {"\"\xC3\x28\"", "Invalid UTF-8 (at offset 1)"},
      {"\"\xC0\xAF\"", "Invalid UTF-8"},
      {"\"\xED\xA0\x80\"", "Invalid UTF-8"},
      {"\"\xF4\x90\x80\x80\"", "Invalid UTF-8"},
      {"{\"\xFF\": 1}", "Invalid UTF-8"},
      {"[1] \xFF", "Invalid UTF-8"},
      {R"("\ud800")", "Unpaired UTF-16 surrogate escape"},
      {R"("\ud800 and more text")", "Unpaired UTF-16 surrogate escape"},
      {R"("\udc00")", "Unpaired UTF-16 surrogate escape"},
      {R"("\ud800\u0041 long enough")", "Unpaired UTF-16 surrogate escape"},
      {R"("\ud800\n long enough")", "Unpaired UTF-16 surrogate escape"},
      {R"("\ud800\")", "Unpaired UTF-16 surrogate escape"},
      {R"("\uDBFF")", "Unpaired UTF-16 surrogate escape"},
      {R"("\u12G4 padding")", "Invalid \\u escape"},
      {R"("\x")", "Unexpected character"},
      {"\"tab\there\"", "Unexpected character"},
      {"NaN", "Unexpected character"},
      {"Infinity", "Unexpected character"},
      {"[1,]", "Unexpected character"},
      {"{\"a\":1,}", "Unexpected character"},
      {"[1] // comment", "Unexpected"},
      {"{'a': 1}", "Unexpected character"},
      {"{a: 1}", "Unexpected character"},
      {"01", "Unexpected"},
      {"+1", "Unexpected character"},
      {"1.", "Unexpected"},
      {".5", "Unexpected character"},
      {"1e", "Unexpected"},
      {"0x10", "Unexpected"},
      {"1e400", "Number out of the double range: 1e400"},
      {"-1.8e308", "Number out of the double range"},
      {"tru", "Unexpected end of input"},
      {"[1e" + std::string(100, '9') + "]", "Number out of the double range"},
      {"[1" + std::string(400, '0') + "]",
       "Number out of the double range: 1" + std::string(39, '0') + "..."},
      {"{\"" + std::string(38, 'k') + "\xC3\xA9\xC3\xA9\":1,\"" + std::string(38, 'k') +
           "\xC3\xA9\xC3\xA9\":2}",
       "Duplicate key \"" + std::string(38, 'k') + "\xC3\xA9...\""},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      const Value value = parseJson(text);
      // Reached only when the text was wrongly accepted; the value shows what it was taken for.
      ADD_FAILURE() << "accepted as " << value.describe();
    } catch (const FormatException& e) {
      EXPECT_NE(e.message().find(message), std::string::npos) << e.message();
    }
  }
}

// Returns depth empty arrays inside one another: nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJsonTest, DepthLimit) {
  EXPECT_NO_THROW(parseJson(nested(64)));
  // The default limit is 64 and inclusive, so the 65th opening bracket is the first one refused.
  EXPECT_THROW(parseJson(nested(65)), FormatException);
  EXPECT_NO_THROW(parseJson("1", JsonLimits{.maxDepth = 0}));
  EXPECT_THROW(parseJson("[]", JsonLimits{.maxDepth = 0}), FormatException);
  EXPECT_NO_THROW(parseJson(R"({"a":{"b":[]}})", JsonLimits{.maxDepth = 3}));
  try {
    // Two objects and an array use up the three levels; the inner array would be the fourth.
    parseJson(R"({"a":{"b":[[]]}})", JsonLimits{.maxDepth = 3});
    FAIL() << "accepted";
  } catch (const FormatException& e) {
    EXPECT_EQ(e.message(), "JSON nesting is deeper than 3 levels");
  }
  // Far beyond the limit: refused without exhausting the stack.
  EXPECT_THROW(parseJson(std::string(1'000'000, '[')), FormatException);
}

TEST(ParseJsonTest, SizeLimit) {
  EXPECT_NO_THROW(parseJson("[1,2]", JsonLimits{.maxBytes = 5}));
  try {
    // The sixth byte is only trailing space, but the size is compared before any parsing, so it
    // counts.
    parseJson("[1,2] ", JsonLimits{.maxBytes = 5});
    FAIL() << "accepted";
  } catch (const FormatException& e) {
    EXPECT_EQ(e.message(), "JSON text of 6 bytes exceeds the limit of 5");
  }
}

TEST(ParseJsonTest, ManyKeysStillCatchTheDuplicate) {
  // The text is left open after a comma, so each check below can append its own last member and
  // the closing brace. So many keys take the builder past its 32-member linear search and into the
  // hash set.
  std::string text = "{";
  for (int i = 0; i < 100'000; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  EXPECT_EQ(parseJson(text + "\"last\":0}").asMap().size(), 100'001u);
  // k99999 is the newest key of the loop, so it is found only if keys added after the set was
  // first built are recorded too.
  EXPECT_THROW(parseJson(text + "\"k99999\":0}"), FormatException);
}

// The written form may differ from the text read: 17e2 comes back as 1700.0.
struct DoubleCase {
  std::string text;
  double expected;
  std::string written;
};

// Each text's double is checked bit for bit, then written back.
TEST(JsonNumberTest, DoublesReadExactlyAndWriteShortest) {
  const std::vector<DoubleCase> cases = {
      {"0.1", 0.1, "0.1"},
      {"5e-324", 5e-324, "5e-324"},
      {"4.9406564584124654e-324", 5e-324, "5e-324"},
      {"1.7976931348623157e308", 1.7976931348623157e308, "1.7976931348623157e+308"},
      {"2.2250738585072014E-308", 2.2250738585072014e-308, "2.2250738585072014e-308"},
      {"2.225073858507201e-308", 2.225073858507201e-308, "2.225073858507201e-308"},
      {"12345678901234567890", 12345678901234567890.0, "12345678901234567000.0"},
      {"18446744073709551615", 18446744073709551615.0, "18446744073709552000.0"},
      // Values the stock Boost.JSON 1.81 conversion gets one ulp wrong.
      {"8.60381167648687e-79", 8.60381167648687e-79, "8.60381167648687e-79"},
      {"0.8479699021827475187e87", 8.479699021827475e86, "8.479699021827475e+86"},
      {"1700.0", 1700.0, "1700.0"},
      {"17e2", 1700.0, "1700.0"},
      {"-0.0", -0.0, "-0.0"},
  };
  for (const auto& [text, expected, written] : cases) {
    SCOPED_TRACE(text);
    const Value value = parseJson(text);
    // ASSERT leaves the test here, so asDouble() below is never asked of another kind.
    ASSERT_TRUE(value.isDouble());
    const double got = value.asDouble();
    // Comparing bytes tells -0.0 from 0.0 and catches an error of a single ulp, which
    // EXPECT_DOUBLE_EQ would let pass.
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got;
    EXPECT_EQ(toJson(value), written);
    EXPECT_EQ(parseJson(written), value);
  }
}

TEST(JsonNumberTest, WriterPresentation) {
  // The rows sit on both sides of each switch of form. 1e20 has its decimal point after 21 digits,
  // the last plain case, while 1e21 goes to exponent form. At the small end 0.000001 stays plain
  // and 1e-7 does not. The last literal is 2^53 + 1, which no double holds, so it is already
  // rounded to ...992 before the writer sees it.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000.0"},
      {1e21, "1e+21"},
      {-1.5e21, "-1.5e+21"},
      {1.2345e100, "1.2345e+100"},
      {0.000001, "0.000001"},
      {0.0000015, "0.0000015"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {9007199254740993.0, "9007199254740992.0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(toJson(value), text);
  // An integer takes the other path of the writer and gets no ".0".
  EXPECT_EQ(toJson(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(JsonWriterTest, KeepsKeyOrder) {
  const std::string text = R"({"z":1,"a":{"y":[true,null],"b":"x"},"m":-3})";
  // The text has no spaces, since the compact output must match it byte for byte.
  EXPECT_EQ(toJson(parseJson(text)), text);
  EXPECT_EQ(toJson(ValueMap{{"b", 1}, {"a", 2}}), R"({"b":1,"a":2})");
}

TEST(JsonWriterTest, MinimalStringEscapes) {
  // Only the quote, the backslash and bytes below 0x20 are escaped; the slash, 0x7F and valid
  // UTF-8 pass through unchanged. The s suffix lets the NUL row keep its last byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", R"("plain")"},
      {"quote\" backslash\\ slash/", R"("quote\" backslash\\ slash/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01\x1f\x7f"s, "\"\\u0001\\u001f\x7f\""},
      {"nul\0"s, R"("nul\u0000")"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 become U+FFFD, one per byte.
      {"a\xFF\xC3", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(toJson(raw), text);
    // Replacement with U+FFFD loses the original bytes, so that row cannot be read back to the
    // same string.
    if (raw.find('\xFF') == std::string::npos) {
      EXPECT_EQ(parseJson(text), Value(raw));
    }
  }
}

TEST(JsonWriterTest, RefusesWhatJsonCannotCarry) {
  // The last row hides an empty Bytes inside a list inside a map: the refusal depends on the kind,
  // not the length, and has to come out through the recursion.
  const std::vector<Value> refused = {
      std::nan(""),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      Bytes{1},
      ValueMap{{"ok", 1}, {"nested", ValueList{Bytes{}}}},
  };
  for (const Value& value : refused) {
    EXPECT_THROW(toJson(value), ArgumentError) << value.describe();
  }
  std::string out;
  EXPECT_THROW(appendJsonNumber(out, std::nan("")), ArgumentError);
}

// Mutated JSON texts must either parse or fail with FormatException; the
// fuzz targets push this much further.
TEST(ParseJsonTest, MutatedInputFailsOnlyWithFormatException) {
  const std::vector<std::string> seeds = {
      R"({"a":[1,2.5,-3e-2,"x\u00e9\n"],"b":{"c":null,"d":true}})",
      R"([18446744073709551616,"\ud83d\ude00",{}])",
      R"("\u0000\\\"")",
  };
  // The edits draw on JSON punctuation and number characters to break structure, and on bytes
  // above 0x7F to break UTF-8.
  const std::string alphabet = "{}[]\":,\\u0123456789eE.-+ tfn\x80\xC3\xED\xFF";
  // A fixed seed makes the same texts come up on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 20'000; ++round) {
    std::string text = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // The position may be one past the end: an insertion then appends, while a replacement or
      // deletion is skipped.
      const std::size_t at = random() % (text.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size()) text[at] = c;
          break;
        default:
          if (at < text.size()) text.erase(at, 1);
      }
    }
    try {
      const Value value = parseJson(text);
      // An accepted text has to give an equal value after writing and rereading. An ArgumentError
      // from toJson would not be caught below and would fail the test, since a parsed value holds
      // neither bytes nor a non-finite number.
      EXPECT_EQ(parseJson(toJson(value)), value) << text;
    } catch (const FormatException&) {
    }
  }
}

}  // namespace
}  // namespace orvane
