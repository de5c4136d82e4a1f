// Where the credential upkeep records its diagnostic events (scope
// "credentials"). Tests pass a recorder of their own.
#pragma once

#include <functional>
#include <string_view>

#include "core/value.h"

namespace orvane::session {

using CredentialsDiagnosticRecorder =
    std::function<void(std::string_view event, const ValueMap& fields)>;

// Records into the process-wide diagnostic log.
CredentialsDiagnosticRecorder appCredentialsDiagnostics();

}  // namespace orvane::session
