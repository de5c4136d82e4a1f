/*
 * Turns bytes outside a plain set into "%XX" escapes and back, one byte at a time, so a multi-byte
 * character becomes several escapes and decoding does not check that its result is UTF-8.
 */
#include "core/percent_encoding.h"

#include <cctype>
#include <string>

namespace orvane {

std::string percentEncode(std::string_view text, std::string_view plainPunctuation, SpaceEncoding space) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        plainPunctuation.find(c) != std::string_view::npos) {
      out += c;
    } else if (c == ' ' && space == SpaceEncoding::plus) {
      out += '+';
    } else {
      // Unsigned, so that the shift gives a table index from 0 to 15: 0xC3 yields 'C' and '3'.
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string encodeUriComponent(std::string_view text) { return percentEncode(text, "-_.!~*'()"); }

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits are checked before std::stoi sees them, so it cannot throw. In "a%2" i is 1 and
    // 1 + 2 reaches the size 3, so the escape is refused.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return std::nullopt;
    }
    out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

}  // namespace orvane
