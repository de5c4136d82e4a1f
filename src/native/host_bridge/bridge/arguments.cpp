/*
 * Reads loosely typed channel values into plain types and holds the text helpers for trimming and
 * cutting. The number readers report a missing or unsuitable value as none, while sourceIDArgument
 * throws.
 */
#include "native/host_bridge/bridge/arguments.h"

#include <cmath>

#include "core/text.h"
#include "native/host_bridge/bridge/bridge_error.h"

namespace orvane::native {

std::optional<std::int64_t> integerArgument(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* i = value->ifInt()) return *i;
  if (const auto* d = value->ifDouble()) {
    // The bound is 2^63. It does not fit a 64-bit integer itself but -2^63 does, hence >= on one
    // side and < on the other; converting a value outside the range would be undefined. -3.7 gives
    // -3.
    if (!std::isfinite(*d) || *d >= 9.2233720368547758e18 || *d < -9.2233720368547758e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(*d));
  }
  return std::nullopt;
}

std::optional<double> numberArgument(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* d = value->ifDouble()) return *d;
  if (const auto* i = value->ifInt()) return static_cast<double>(*i);
  if (const auto* b = value->ifBool()) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

std::string sourceIDArgument(const Value& arguments) {
  const ValueMap* map = arguments.ifMap();
  const Value* id = map ? map->find("sourceId") : nullptr;
  if (id == nullptr || !id->isString()) throw BridgeError::invalidArguments("sourceId is required");
  return id->asString();
}

std::string trimmed(std::string_view text) { return std::string(trimUnicode(text)); }

std::string truncatedToUtf8Bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = 0;
  while (end < text.size()) {
    auto cp = decodeUtf8(text.substr(end));
    std::size_t length = cp.length == 0 ? 1 : cp.length;
    // Combining marks stay with the character before them.
    std::size_t next = end + length;
    while (next < text.size()) {
      auto mark = decodeUtf8(text.substr(next));
      bool combining = mark.length != 0 && ((mark.value >= 0x300 && mark.value <= 0x36F) ||
                                            (mark.value >= 0xFE00 && mark.value <= 0xFE0F) || mark.value == 0x200D);
      if (!combining) break;
      next += mark.length;
    }
    // A character and its marks are kept or dropped together: "e" with U+0301 takes 3 bytes, so a
    // limit of 2 gives an empty string, not a bare "e".
    if (next > limit) break;
    end = next;
  }
  return std::string(text.substr(0, end));
}

}  // namespace orvane::native
