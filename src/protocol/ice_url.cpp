/*
 * Decides whether a text is an acceptable STUN or TURN URL. Cheap whole-text checks come first,
 * then the scheme before the first colon, then a scan of the rest for white space. The scan
 * decodes UTF-8 by hand and relies on the earlier validity check.
 */
#include "protocol/ice_url.h"

#include <array>
#include <cstdint>

#include "core/text.h"
#include "protocol/text_bounds.h"

namespace orvane::protocol {
namespace {

constexpr std::size_t kMaxUrlSize = 2048;

bool isKnownScheme(std::string_view scheme) {
  constexpr std::array<std::string_view, 4> kSchemes{"stun", "stuns", "turn", "turns"};
  const std::string lower = asciiLower(scheme);
  for (std::string_view known : kSchemes) {
    if (lower == known) {
      return true;
    }
  }
  return false;
}

// The ECMAScript \s class: white space and line terminators.
bool isPatternSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// Decodes valid UTF-8 one code point at a time.
char32_t nextCodePoint(std::string_view text, std::size_t& index) {
  const auto lead = static_cast<std::uint8_t>(text[index]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The mask keeps the payload bits of the lead byte. For E3 80 80 the length is 3, the mask 0x0F,
  // and the result 0x3000.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    c = (c << 6) | (static_cast<std::uint8_t>(text[index + i]) & 0x3F);
  }
  index += length;
  return c;
}

bool hasNoPatternSpace(std::string_view text) {
  for (std::size_t index = 0; index < text.size();) {
    if (isPatternSpace(nextCodePoint(text, index))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool isBoundedIceUrl(std::string_view url) {
  // Validity must be settled here, because nextCodePoint reads the continuation bytes without
  // checking the text's end.
  if (url.empty() || !fitsTextBound(url, kMaxUrlSize) || !isValidUtf8(url) ||
      trimUnicode(url) != url) {
    return false;
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || !isKnownScheme(url.substr(0, colon))) {
    return false;
  }
  const std::string_view rest = url.substr(colon + 1);
  return !rest.empty() && hasNoPatternSpace(rest);
}

}  // namespace orvane::protocol
