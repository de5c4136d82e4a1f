/*
 * Table-driven tests of percent-encoding and decoding, covering the choice of plain punctuation,
 * both space encodings, raw bytes and broken escapes.
 */
#include "core/percent_encoding.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(PercentEncodingTest, KeepsOnlyLettersDigitsAndTheNamedPunctuation) {
  struct Case {
    std::string_view text, plain;
    SpaceEncoding space;
    std::string expected;
  };
  // With plus encoding a literal '+' must itself be escaped, or it could not be told from a space.
  // The byte case gives its length explicitly because it begins with a NUL, which would otherwise
  // end the text at once.
  const Case cases[] = {
      {"aZ09-_.!~*'()", "-_.!~*'()", SpaceEncoding::percent, "aZ09-_.!~*'()"},
      {"a b/c?d", "-_.!~*'()", SpaceEncoding::percent, "a%20b%2Fc%3Fd"},
      {"a b+c", "-_.!~*'()", SpaceEncoding::plus, "a+b%2Bc"},
      {"x!y", "._-", SpaceEncoding::percent, "x%21y"},
      {std::string_view("\0\xff\xc3\xa9", 4), "", SpaceEncoding::percent, "%00%FF%C3%A9"},
      {"", "-", SpaceEncoding::plus, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(percentEncode(c.text, c.plain, c.space), c.expected) << c.text;
}

TEST(PercentEncodingTest, UriComponentKeepsTheUnreservedMarks) {
  EXPECT_EQ(encodeUriComponent("https://api.example.com:8443"), "https%3A%2F%2Fapi.example.com%3A8443");
  EXPECT_EQ(encodeUriComponent("a-_.!~*'()b c/\xC3\xA9"), "a-_.!~*'()b%20c%2F%C3%A9");
}

TEST(PercentEncodingTest, DecodingUndoesEscapesAndRefusesBrokenOnes) {
  // Covers both cases of hex digit, and escapes cut short after zero digits and after one.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"a%20b%2fc%2F+", "a b/c/+"},
      {"%00%ff", std::string("\0\xff", 2)},
      {"", ""},
      {"%", std::nullopt},
      {"a%2", std::nullopt},
      {"%g0", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(percentDecode(text), expected) << text;
  // A round trip with a non-ASCII letter, a space and reserved characters.
  EXPECT_EQ(percentDecode(encodeUriComponent("é /?")), "é /?");
}
}  // namespace
}  // namespace orvane
