// Readers of channel arguments, and the text helpers the replies share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace orvane::native {

// An integer, or a double by its integer value (fraction dropped); else none.
std::optional<std::int64_t> integerArgument(const Value* value);
// A double or an integer as a double; a boolean reads as 0 or 1; else none.
std::optional<double> numberArgument(const Value* value);
// The string under "sourceId" of a map; invalidArguments "sourceId is required".
std::string sourceIDArgument(const Value& arguments);

// White space and newlines trimmed from both ends.
std::string trimmed(std::string_view text);

// The longest prefix of whole characters whose UTF-8 form fits the limit.
std::string truncatedToUtf8Bytes(std::string_view text, std::size_t limit);

}  // namespace orvane::native
