/*
 * Adapts the process-wide log to the recorder type, looking the log up at each event and not when
 * the recorder is made.
 */
#include "session/credentials/credentials_diagnostics.h"

#include "session/diagnostics/app_diagnostic_log.h"

namespace orvane::session {

CredentialsDiagnosticRecorder appCredentialsDiagnostics() {
  return [](std::string_view event, const ValueMap& fields) {
    AppDiagnosticLog::instance().record(event, "credentials", fields);
  };
}

}  // namespace orvane::session
