/*
 * Enforces size limits on texts read from JSON. The readers first let the field readers check
 * presence and type, then pass the text and its key to the shared bound check, which throws on
 * excess.
 */
#include "protocol/text_bounds.h"

#include <cstdint>

#include "core/errors.h"
#include "core/text.h"
#include "protocol/field_readers.h"

namespace orvane::protocol {

// For a bound of 512, 171 three-byte characters pass the UTF-16 test with 171 units but fail on
// 513 bytes.
bool fitsTextBound(std::string_view text, std::size_t bound) {
  return utf8ByteLength(text) <= bound && utf16Length(text) <= bound;
}

void requireTextBound(std::string_view key, std::string_view text, std::size_t bound) {
  if (!fitsTextBound(text, bound)) {
    throw ProtocolFormatException(std::string(key) + " exceeds the maximum UTF-8 size",
                                  Value(static_cast<std::int64_t>(utf16Length(text))));
  }
}

std::string requiredBoundedString(const ValueMap& json, std::string_view key, std::size_t bound) {
  std::string text = requiredString(json, key);
  requireTextBound(key, text, bound);
  return text;
}

std::optional<std::string> optionalBoundedString(const ValueMap& json, std::string_view key,
                                                 std::size_t bound) {
  std::optional<std::string> text = optionalString(json, key);
  if (text) {
    requireTextBound(key, *text, bound);
  }
  return text;
}

}  // namespace orvane::protocol
