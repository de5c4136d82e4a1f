// Byte limits of signaling frames and data-channel packets. A limit holds
// only when both the UTF-16 length and the UTF-8 byte count stay within it.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/text.h"

namespace orvane::session {

// The UTF-8 byte count of a text (texts are UTF-8 in memory).
using orvane::utf8ByteLength;

// True when the text's UTF-16 length or its UTF-8 byte count exceeds limit.
bool exceedsUtf8ByteLimit(std::string_view text, std::size_t limit);

}  // namespace orvane::session
