/*
 * Reads single keys from a statistics map and turns a value of an unexpected kind into nullopt or
 * false, so callers need no kind checks of their own.
 */
#include "session/diagnostics/stats_values.h"

#include <cmath>

namespace orvane::session {

std::optional<std::string> statsText(const ValueMap& values, std::string_view key) {
  const auto* text = values.get(key).ifString();
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

std::optional<std::int64_t> statsInteger(const ValueMap& values, std::string_view key) {
  const Value& value = values.get(key);
  if (const auto* integer = value.ifInt()) return *integer;
  if (const auto* real = value.ifDouble()) {
    // NaN and the infinities pass through trunc unchanged and are caught by isfinite. The lower
    // bound is strict because -2^63 itself fits: -2.9 gives -2, while 1e19 gives none.
    const double truncated = std::trunc(*real);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(truncated) || truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(truncated);
  }
  return std::nullopt;
}

std::optional<double> statsReal(const ValueMap& values, std::string_view key) {
  const Value& value = values.get(key);
  if (!value.isNumber()) return std::nullopt;
  return value.asNumber();
}

// The number 1 or the text "true" reads as false; nothing is converted.
bool statsTrue(const ValueMap& values, std::string_view key) {
  const auto* flag = values.get(key).ifBool();
  return flag && *flag;
}

}  // namespace orvane::session
