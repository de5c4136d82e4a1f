#include "core/percent_encoding.h"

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
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string encodeUriComponent(std::string_view text) { return percentEncode(text, "-_.!~*'()"); }

}  // namespace orvane
