// Size bounds of wire texts. A bounded text must fit both in UTF-16 code
// units and in UTF-8 bytes, so that a record that passed its reader always
// fits the data channels' packet limits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace orvane::protocol {

// At most `bound` UTF-16 code units and at most `bound` UTF-8 bytes.
bool fitsTextBound(std::string_view text, std::size_t bound);

// Throws ProtocolFormatException "<key> exceeds the maximum UTF-8 size" with
// the text's UTF-16 length as source when the text does not fit.
void requireTextBound(std::string_view key, std::string_view text, std::size_t bound);

// requiredString, then requireTextBound.
std::string requiredBoundedString(const ValueMap& json, std::string_view key, std::size_t bound);

// optionalString, then requireTextBound when a text is present.
std::optional<std::string> optionalBoundedString(const ValueMap& json, std::string_view key,
                                                 std::size_t bound);

}  // namespace orvane::protocol
