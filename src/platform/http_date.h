// HTTP dates (RFC 9110): the IMF-fixdate form and its two obsolete forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::platform {

// Microseconds since the Unix epoch, or none when the text is no HTTP date.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace orvane::platform
