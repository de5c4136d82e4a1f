/*
 * Reads loosely typed channel arguments in two ways: a source number is refused outright when
 * malformed, while a frame rate always yields some number, falling back to kDefaultFrameRate or
 * saturating.
 */
#include "native/capture/binding/capture_arguments.h"

#include <cmath>
#include <limits>

namespace orvane::native::capture {

std::optional<std::uint32_t> nativeSourceNumber(const Value& value) {
  const auto* text = value.ifString();
  // Ten digits give at most 9999999999, so the 64-bit sum below can't overflow before the range
  // check.
  if (!text || text->empty() || text->size() > 10) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (number < 1 || number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::int64_t frameRateArgument(const Value& value) {
  if (const auto* integer = value.ifInt()) return *integer;
  const auto* real = value.ifDouble();
  if (!real || std::isnan(*real)) return kDefaultFrameRate;
  // 2^63 is the first double past the range; everything from there on (and
  // the infinities) saturates instead of overflowing the conversion.
  constexpr double kLimit = 9223372036854775808.0;
  if (*real >= kLimit) return std::numeric_limits<std::int64_t>::max();
  // Strict, because -2^63 is itself representable and converts exactly.
  if (*real < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(*real));
}

}  // namespace orvane::native::capture
