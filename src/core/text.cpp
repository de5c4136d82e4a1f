/*
 * Measures, compares, trims and converts UTF-8 text without trusting it to be valid. decodeUtf8 is
 * the base: the scanning functions call it at the current position and move on by the length it
 * reports. A length of 0 marks a byte that starts no valid sequence, and each caller decides what
 * that means: one unit, U+FFFD, a byte to keep, or a failure. The trimming and clipping functions
 * return views into the caller's text, so that storage must outlive the result.
 */
#include "core/text.h"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <utility>
#include <locale.h>

namespace orvane {

namespace {

// The Unicode White_Space property, plus the byte-order mark that editors
// and pasted text leave behind.
bool isTrimmedSpace(char32_t c) {
  // Settles ASCII up to the space first: tab to carriage return and the space itself count, other
  // control characters do not.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Bytes that an invalid sequence occupies count as one step each, so every
// scan makes progress.
std::size_t stepOver(const Utf8CodePoint& cp) { return cp.length == 0 ? 1 : cp.length; }

// The text without the leading and trailing characters that isSpace names.
std::string_view trimWith(std::string_view utf8, bool (*isSpace)(char32_t)) {
  // If the text is all white space, begin reaches the size, the second loop does not run and the
  // result is empty. An invalid byte counts as content, so it stops the trimming on either side.
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const Utf8CodePoint cp = decodeUtf8(utf8.substr(begin));
    if (cp.length == 0 || !isSpace(cp.value)) break;
    begin += cp.length;
  }
  // Scanning forwards keeps the decoding in one direction; the end is the
  // end of the last character that is not white space.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < utf8.size()) {
    const Utf8CodePoint cp = decodeUtf8(utf8.substr(i));
    const std::size_t step = stepOver(cp);
    // White space leaves end where it is, so inner spaces are kept only once later content moves
    // end past them. For "a b " end goes 1, then 3, and stays at 3.
    if (cp.length == 0 || !isSpace(cp.value)) end = i + step;
    i += step;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace

Utf8CodePoint decodeUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  const auto lead = static_cast<std::uint8_t>(utf8[0]);
  if (lead < 0x80) return {lead, 1};

  std::size_t length;
  char32_t value;
  char32_t smallest;
  // Leads 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only values past
  // U+10FFFF, so both groups fall through to the empty result.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    smallest = 0x10000;
  } else {
    return {};
  }
  if (utf8.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(utf8[i]);
    if ((next & 0xC0) != 0x80) return {};
    value = (value << 6) | (next & 0x3F);
  }
  // Refuses what the lead byte alone cannot rule out: E0 80 AF decodes to 0x2F, below the 0x800
  // that three bytes must reach. Surrogates and values past U+10FFFF fail here too.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length};
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    if (static_cast<std::uint8_t>(utf8[i]) < 0x80) {
      ++units;
      ++i;
      continue;
    }
    const Utf8CodePoint cp = decodeUtf8(utf8.substr(i));
    // An invalid sequence has value 0, so it adds one unit and stepOver moves one byte; its
    // remaining bytes are then judged on their own.
    units += cp.value >= 0x10000 ? 2 : 1;
    i += stepOver(cp);
  }
  return units;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8CodePoint cp = decodeUtf8(text.substr(i));
    if (cp.length == 0) return false;
    i += cp.length;
  }
  return true;
}

namespace {

// The next UTF-16 code unit of a UTF-8 text, taking the code point apart
// over two calls when it needs a surrogate pair.
class Utf16Units {
 public:
  explicit Utf16Units(std::string_view utf8) : rest_(utf8) {}
  bool done() const { return !lowSurrogate_ && rest_.empty(); }
  char16_t next() {
    // Zero can stand for "none pending" because a low surrogate is at least 0xDC00. The exchange
    // clears it, so the following call decodes fresh text.
    if (lowSurrogate_) return std::exchange(lowSurrogate_, u'\0');
    const Utf8CodePoint cp = decodeUtf8(rest_);
    rest_.remove_prefix(stepOver(cp));
    const char32_t value = cp.length == 0 ? 0xFFFD : cp.value;
    if (value < 0x10000) return static_cast<char16_t>(value);
    // For U+1F600 the offset is 0xF600: the low ten bits, 0x200, give DE00, and the upper bits,
    // 0x3D, give D83D.
    lowSurrogate_ = static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    return static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
  }

 private:
  std::string_view rest_;
  char16_t lowSurrogate_ = u'\0';
};

}  // namespace

bool lessByUtf16(std::string_view a, std::string_view b) {
  Utf16Units left(a);
  Utf16Units right(b);
  while (!left.done() && !right.done()) {
    const char16_t l = left.next();
    const char16_t r = right.next();
    if (l != r) return l < r;
  }
  // With all shared units equal, a is less only if it ran out first; equal texts give false, as a
  // strict ordering needs.
  return left.done() && !right.done();
}

std::string_view trimUnicode(std::string_view utf8) { return trimWith(utf8, isTrimmedSpace); }

bool isEcmaScriptWhiteSpace(char32_t c) { return c != 0x85 && isTrimmedSpace(c); }

std::string_view trimEcmaScriptWhiteSpace(std::string_view utf8) { return trimWith(utf8, isEcmaScriptWhiteSpace); }

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Picks the shortest form for the value. U+00E9 takes two bytes: 0xC0 | 3 is C3 and 0x80 | 0x29 is
// A9.
std::string encodeUtf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string unicodeLower(std::string_view utf8) {
  // The C library's UTF-8 locale carries the Unicode case tables; it is
  // built into the C library, so it exists whatever the user's locale is.
  static const locale_t kUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const Utf8CodePoint cp = decodeUtf8(utf8);
    if (cp.length == 0) {
      out += utf8.front();
      utf8.remove_prefix(1);
      continue;
    }
    char32_t lower = cp.value;
    // ASCII is mapped by hand, so it works even if newlocale failed and returned a null locale;
    // other characters then stay unchanged.
    if (lower < 0x80) {
      if (lower >= 'A' && lower <= 'Z') lower += 'a' - 'A';
    } else if (kUtf8 != static_cast<locale_t>(0)) {
      lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp.value), kUtf8));
    }
    out += encodeUtf8(lower);
    utf8.remove_prefix(cp.length);
  }
  return out;
}

std::string collapseWhiteSpace(std::string_view utf8) {
  // Trimming first means no leading or trailing run is left to turn into a space in the loop.
  utf8 = trimUnicode(utf8);
  std::string out;
  bool inSpace = false;
  while (!utf8.empty()) {
    const Utf8CodePoint cp = decodeUtf8(utf8);
    const std::size_t step = stepOver(cp);
    if (cp.length != 0 && isTrimmedSpace(cp.value)) {
      // Only the first character of a run writes a space; inSpace holds the rest back until
      // content resets it.
      if (!inSpace) out += ' ';
      inSpace = true;
    } else {
      out.append(utf8.substr(0, step));
      inSpace = false;
    }
    utf8.remove_prefix(step);
  }
  return out;
}

std::string_view clipUtf16(std::string_view utf8, std::size_t maxUnits) {
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < utf8.size()) {
    const Utf8CodePoint cp = decodeUtf8(utf8.substr(end));
    const std::size_t step = stepOver(cp);
    const std::size_t width = cp.length != 0 && cp.value >= 0x10000 ? 2 : 1;
    // Stops before a character that would not fit whole. With "ab" and U+1F600 at a limit of 3,
    // two units are used and two more would make 4, so the prefix ends after "ab".
    if (units + width > maxUnits) break;
    units += width;
    end += step;
  }
  return utf8.substr(0, end);
}

}  // namespace orvane
