// What a failure may leave in the diagnostic log: its category and a fixed
// reason, and for control-plane refusals the status and code from fixed
// lists. Never a message text.
#pragma once

#include <exception>
#include <string>

#include "core/value.h"

namespace orvane::host {

// {"errorType", "reason"} plus "statusCode" (known statuses only) and "code"
// for control-plane refusals.
ValueMap hostPairingFailureDiagnostics(const std::exception_ptr& error);

// The category of any failure: errorType() for ours, "Object" for anything else.
std::string failureTypeOf(const std::exception_ptr& error);

}  // namespace orvane::host
