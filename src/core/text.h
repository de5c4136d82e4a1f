// Text measures as the wire counts them. Texts are UTF-8 in memory; wire
// bounds count UTF-16 code units unless they name UTF-8 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// UTF-16 code units of a UTF-8 text: 1 per code point below U+10000, 2 above.
// Invalid sequences count one unit per offending byte (as a replacement
// character would).
std::size_t utf16Length(std::string_view utf8);

// The byte length of the UTF-8 text.
inline std::size_t utf8ByteLength(std::string_view utf8) { return utf8.size(); }

// Orders two texts by their UTF-16 code units, as the wire's sort orders
// count them (a character above U+FFFF sorts by its surrogates, before
// U+E000..U+FFFF). Invalid bytes count as U+FFFD.
bool lessByUtf16(std::string_view a, std::string_view b);

// True when the text is valid UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool isValidUtf8(std::string_view text);

// The code point at the front of a UTF-8 text and its length in bytes; the
// length is 0 when the text is empty or does not begin with a valid sequence.
struct Utf8CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};
Utf8CodePoint decodeUtf8(std::string_view utf8);

// The text without leading and trailing Unicode White_Space characters and
// U+FEFF.
std::string_view trimUnicode(std::string_view utf8);

// ECMAScript's white space and line terminators (what its trim() removes
// and \s matches): the set above without U+0085.
bool isEcmaScriptWhiteSpace(char32_t codePoint);
std::string_view trimEcmaScriptWhiteSpace(std::string_view utf8);

// Empty after trimUnicode.
inline bool isBlank(std::string_view utf8) { return trimUnicode(utf8).empty(); }

// ASCII lower case; other bytes unchanged.
std::string asciiLower(std::string_view text);

// Unicode lower case, one code point for one (the simple case mapping), for
// comparisons that ignore letter case in any script. Invalid UTF-8 bytes are
// kept as they are.
std::string unicodeLower(std::string_view utf8);

// The trimmed text with every run of white space (as trimUnicode counts it)
// replaced by one space.
std::string collapseWhiteSpace(std::string_view utf8);

// The longest prefix of at most maxUnits UTF-16 code units that ends on a
// character boundary.
std::string_view clipUtf16(std::string_view utf8, std::size_t maxUnits);

// The UTF-8 form of one code point.
std::string encodeUtf8(char32_t codePoint);

}  // namespace orvane
