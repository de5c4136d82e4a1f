// The canonical JSON text that signatures cover: object members sorted by
// their keys' UTF-16 code units, no white space, minimal string escapes,
// non-ASCII written as itself. The phone computes the same text byte for byte.
#pragma once

#include <string>

#include "core/value.h"

namespace orvane::session {

// FormatException "Unsupported canonical JSON value: <type>" for bytes, a
// NaN or infinite number, or a text that is not UTF-8.
std::string canonicalJson(const Value& value);

}  // namespace orvane::session
