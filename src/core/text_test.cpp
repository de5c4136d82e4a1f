/*
 * Tests the text functions mostly on byte strings spelled out in hex, so that each encoding, valid
 * or broken, is visible. Larger groups run through tables of inputs and expected results, with the
 * failing input named by a trace. The cases concentrate on boundaries: the first and last code
 * points of a length, sequences cut short, and the edges of the white space set.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// One input with its expected UTF-16 length and validity; the length is defined for invalid text
// as well.
struct TextCase {
  std::string text;
  std::size_t utf16;
  bool valid;
};

TEST(TextTest, Utf16LengthAndValidity) {
  // Each byte of a broken sequence counts one unit, so E2 82 followed by 'z' gives 1 + 1 + 1 = 3.
  // The overlong and surrogate rows have well-formed continuation bytes and are caught by the lead
  // byte or by the decoded value.
  const std::vector<TextCase> cases = {
      {"", 0, true},
      {"abc", 3, true},
      {"\xC3\xA9", 1, true},          // U+00E9
      {"\xE2\x82\xAC", 1, true},      // U+20AC
      {"\xEF\xBF\xBF", 1, true},      // U+FFFF
      {"\xF0\x9F\x98\x80", 2, true},  // U+1F600
      {"\xF4\x8F\xBF\xBF", 2, true},  // U+10FFFF
      {"a\xF0\x9F\x98\x80z", 4, true},
      {"\xFF", 1, false},              // never valid
      {"\x80", 1, false},              // stray continuation
      {"\xC0\x80", 2, false},          // overlong NUL
      {"\xE0\x80\xAF", 3, false},      // overlong
      {"\xF0\x80\x80\xAF", 4, false},  // overlong
      {"\xED\xA0\x80", 3, false},      // encoded surrogate
      {"\xF4\x90\x80\x80", 4, false},  // above U+10FFFF
      {"\xE2\x82", 2, false},          // truncated
      {"\xE2\x82z", 3, false},         // truncated before ASCII
      {"\xF0\x9F\x98", 3, false},      // truncated four-byte
  };
  for (const auto& [text, utf16, valid] : cases) {
    // PrintToString escapes unprintable bytes, which keeps the trace readable for invalid input.
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(utf16Length(text), utf16);
    EXPECT_EQ(isValidUtf8(text), valid);
  }
}

TEST(TextTest, DecodeUtf8) {
  EXPECT_EQ(decodeUtf8("\xF0\x9F\x98\x80rest").value, U'\U0001F600');
  // The length covers only the first character, whatever text follows it.
  EXPECT_EQ(decodeUtf8("\xF0\x9F\x98\x80rest").length, 4u);
  EXPECT_EQ(decodeUtf8("A").value, U'A');
  EXPECT_EQ(decodeUtf8("").length, 0u);
  // A lead byte without its continuation gives length 0, the same answer as empty text, so callers
  // have to check for the end themselves.
  EXPECT_EQ(decodeUtf8("\xC3").length, 0u);
}

struct TrimCase {
  std::string text;
  std::string trimmed;
};

TEST(TextTest, TrimUnicode) {
  const std::vector<TrimCase> cases = {
      {"", ""},
      {"abc", "abc"},
      {" \t\n\v\f\r abc \r\n", "abc"},
      {"a b", "a b"},
      {"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x"},                      // U+0085 U+00A0 x U+1680
      {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+2000 U+200A x U+2028 U+2029
      {"\xE2\x80\xAF\xE2\x81\x9Fx\xE3\x80\x80", "x"},              // U+202F U+205F x U+3000
      {"\xEF\xBB\xBFx\xEF\xBB\xBF", "x"},                          // byte-order marks
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                          // U+200B is not white space
      {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},                          // nor is U+180E
      {" \xFF ", "\xFF"},                                          // invalid bytes are kept
      {" x \xE2\x80", "x \xE2\x80"},                               // a truncated tail too
  };

  for (const auto& [text, trimmed] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(trimUnicode(text), trimmed);
    // isBlank must agree with trimming in each row, including those where only invalid bytes
    // remain.
    EXPECT_EQ(isBlank(text), trimmed.empty());
  }
}

TEST(TextTest, EveryWhiteSpaceCharacterIsBlank) {
  const std::string all =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83"
      "\xE2\x80\x84\xE2\x80\x85\xE2\x80\x86\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A"
      "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80\xEF\xBB\xBF";
  // Here the forward scan consumes the whole text, leaving nothing for the search for the end.
  EXPECT_TRUE(isBlank(all));
  // The same characters on both sides of one letter check that leading and trailing trimming use
  // the same set.
  EXPECT_EQ(trimUnicode(all + "x" + all), "x");
}

TEST(TextTest, EcmaScriptWhiteSpaceIsTheUnicodeSetWithoutNextLine) {
  const std::string all =
      "\t\n\v\f\r \xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"
      "\xE2\x81\x9F\xE3\x80\x80\xEF\xBB\xBF";
  EXPECT_EQ(trimEcmaScriptWhiteSpace(all + "x" + all), "x");
  // U+0085 is the one character on which the two trimming functions differ, so here it must
  // survive at both ends.
  EXPECT_EQ(trimEcmaScriptWhiteSpace("\xC2\x85x\xC2\x85"), "\xC2\x85x\xC2\x85");  // U+0085 stays
  EXPECT_FALSE(isEcmaScriptWhiteSpace(0x85));
  EXPECT_TRUE(isEcmaScriptWhiteSpace(0x3000));
}

TEST(TextTest, LessByUtf16OrdersByCodeUnits) {
  struct Case {
    std::string a;
    std::string b;
    bool less;
  };
  // Covers a text that is a prefix of the other, in both directions, and equal texts. In the last
  // row the high surrogates match, so the low ones, DE00 and DE01, decide.
  const std::vector<Case> cases = {
      {"", "a", true},
      {"a", "", false},
      {"a", "a", false},
      {"a", "ab", true},
      {"ab", "b", true},
      // U+1F600 (surrogates D83D DE00) sorts before U+FF21, unlike by code point.
      {"\xF0\x9F\x98\x80", "\xEF\xBC\xA1", true},
      {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", false},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " < " + testing::PrintToString(c.b));
    EXPECT_EQ(lessByUtf16(c.a, c.b), c.less);
  }
}

TEST(TextTest, AsciiLowerLeavesOtherBytesAlone) {
  EXPECT_EQ(asciiLower("MiXeD-09_Z"), "mixed-09_z");
  // The bytes C3 and 89 lie outside 'A' to 'Z', so only the T changes.
  EXPECT_EQ(asciiLower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // "ÉTÉ"
  EXPECT_EQ(utf8ByteLength("\xC3\xA9"), 2u);
}

TEST(TextTest, UnicodeLowerMapsEveryScriptOneForOne) {
  EXPECT_EQ(unicodeLower("MacBook"), "macbook");
  EXPECT_EQ(unicodeLower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");                    // ÉTÉ -> été
  EXPECT_EQ(unicodeLower("\xD0\x9C\xD0\x90\xD0\x9A"), "\xD0\xBC\xD0\xB0\xD0\xBA");        // МАК -> мак
  // U+10400 becomes U+10428, which shows that characters beyond the 16-bit range go through the
  // case mapping whole.
  EXPECT_EQ(unicodeLower("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");                        // Deseret, 4 bytes
  EXPECT_EQ(unicodeLower("\xE6\x97\xA5 9"), "\xE6\x97\xA5 9");                            // no case
  EXPECT_EQ(unicodeLower(std::string_view("A\xFF", 2)), std::string_view("a\xFF", 2));    // invalid byte kept
}

TEST(TextTest, CollapseWhiteSpaceTrimsAndJoinsRuns) {
  // The inner run mixes a space, a tab and a newline, and U+2003 stands alone; each becomes one
  // plain space. The byte-order mark near the end is trimmed with the spaces around it.
  EXPECT_EQ(collapseWhiteSpace("  Ada's \t\n Mac\xE2\x80\x83mini\xEF\xBB\xBF "), "Ada's Mac mini");
  EXPECT_EQ(collapseWhiteSpace("\xC2\xA0"), "");
  EXPECT_EQ(collapseWhiteSpace("one"), "one");
}

TEST(TextTest, ClipUtf16StopsOnACharacterBoundary) {
  EXPECT_EQ(clipUtf16("abcdef", 4), "abcd");
  EXPECT_EQ(clipUtf16("ab\xF0\x9F\x98\x80", 3), "ab");  // the emoji needs two units
  EXPECT_EQ(clipUtf16("ab\xF0\x9F\x98\x80", 4), "ab\xF0\x9F\x98\x80");
  // The limit counts UTF-16 units, not bytes: one unit here keeps both bytes of the first letter.
  EXPECT_EQ(clipUtf16("\xC3\xA9\xC3\xA9", 1), "\xC3\xA9");
  // A limit beyond the length returns the whole text.
  EXPECT_EQ(clipUtf16("abc", 10), "abc");
  EXPECT_EQ(encodeUtf8(U'\u00E9'), "\xC3\xA9");
}
}  // namespace
}  // namespace orvane
