/*
 * Binds the session scope into the process-wide log's record call; the lambda captures nothing and
 * looks the log up at every record.
 */
#include "session/diagnostics/session_diagnostic_recorder.h"

#include "session/diagnostics/app_diagnostic_log.h"

namespace orvane::session {

SessionDiagnosticRecorder appSessionDiagnostics() {
  return [](std::string_view event, const ValueMap& fields, const std::optional<std::string>& diagnosticSessionId) {
    AppDiagnosticLog::instance().record(event, "session", fields, diagnosticSessionId);
  };
}

}  // namespace orvane::session
