// Where a session's diagnostic records go (scope "session"). Production code
// records into the process-wide diagnostic log; tests pass their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace orvane::session {

using SessionDiagnosticRecorder = std::function<void(std::string_view event, const ValueMap& fields,
                                                     const std::optional<std::string>& diagnosticSessionId)>;

// Records into AppDiagnosticLog::instance() in scope "session".
SessionDiagnosticRecorder appSessionDiagnostics();

}  // namespace orvane::session
