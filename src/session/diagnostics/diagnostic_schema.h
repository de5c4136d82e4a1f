// The whitelist of the diagnostic log. Only listed scopes and events are
// stored, and only listed keys with values of their kind: booleans, bounded
// numbers, texts from fixed lists, interface kinds and fixed counters. No key
// admits free text, so no message, address or secret can reach the log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace orvane::session {

// The class name our UI toolkit's own error type is recorded under.
inline constexpr std::string_view kUiToolkitErrorType = "UiError";

// A new map of the admitted fields in the given order, or none when the scope
// or the event is not listed.
std::optional<ValueMap> sanitizeDiagnosticFields(std::string_view scope, std::string_view event,
                                                 const ValueMap& fields);

// One decoded stored line rebuilt from its known keys in stored order, or
// none when it is not a valid record.
std::optional<ValueMap> sanitizeDiagnosticEnvelope(const Value& line);

// The code when it is a listed server error code, otherwise "unknown".
std::string safeDiagnosticCode(std::string_view code);

}  // namespace orvane::session
