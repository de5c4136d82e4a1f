/*
 * Turns an account event and its optional facts into an ordered set of log fields, and writes them
 * to the diagnostic log. A fixed table decides which events exist and gives their outcome and
 * usual operation; details from an error take precedence over the table. Values outside the known
 * vocabulary or range are left out, so the rest of the record is still written. Callers holding
 * only an exception_ptr first extract the account error from it and pass it in as a fact.
 */
#include "account_ui/diagnostics/account_diagnostics.h"

#include <array>

#include "session/diagnostics/app_diagnostic_log.h"

namespace orvane::account_ui {

namespace {

using Op = account::AccountAuthOperation;

// One known event. Without an operation, the record names one only if an error supplies it.
struct EventRow {
  std::string_view event;
  std::optional<Op> operation;
  std::string_view outcome;
};

// The size must follow the rows: too many do not compile, while too few leave blank entries that
// an empty event name would match.
constexpr std::array<EventRow, 20> kEvents = {{
    {"auth-initialize-start", Op::initialize, "started"},
    {"auth-initialize-complete", Op::initialize, "complete"},
    {"auth-initialize-failed", Op::initialize, "failed"},
    {"auth-stream-failed", Op::observeAuthState, "failed"},
    {"auth-session-ended", Op::observeAuthState, "complete"},
    {"auth-lifecycle-recovery-failed", std::nullopt, "failed"},
    // A signed-out installation finishes an interrupted sign-out without the
    // server step: without a session it cannot be signed, and the identity
    // rotation that follows makes the old device identity useless anyway.
    {"auth-sign-out-revocation-skipped", Op::signOut, "cancelled"},
    {"otp-request-start", Op::requestEmailOtp, "started"},
    {"otp-request-complete", Op::requestEmailOtp, "complete"},
    {"otp-request-failed", Op::requestEmailOtp, "failed"},
    {"otp-request-cancelled", Op::requestEmailOtp, "cancelled"},
    {"otp-verify-start", Op::verifyEmailOtp, "started"},
    {"otp-verify-complete", Op::verifyEmailOtp, "complete"},
    {"otp-verify-failed", Op::verifyEmailOtp, "failed"},
    {"otp-verify-cancelled", Op::verifyEmailOtp, "cancelled"},
    {"provider-auth-start", Op::authenticateWithProvider, "started"},
    {"provider-auth-complete", Op::authenticateWithProvider, "complete"},
    {"provider-auth-failed", Op::authenticateWithProvider, "failed"},
    {"provider-auth-cancelled", Op::authenticateWithProvider, "cancelled"},
    {"otp-challenge-cancelled", std::nullopt, "cancelled"},
}};

// 24 hours in milliseconds: 24 × 60 × 60 × 1000. The limit itself is still accepted.
constexpr std::int64_t kMaxElapsedMs = 86'400'000;

}  // namespace

std::optional<ValueMap> accountDiagnosticFields(std::string_view event, const AccountDiagnosticFacts& facts) {
  const EventRow* row = nullptr;
  for (const auto& candidate : kEvents) {
    if (candidate.event == event) row = &candidate;
  }
  if (!row) return std::nullopt;
  ValueMap fields;
  const auto& error = facts.error;
  // The error knows which operation really failed, so it wins over the table's row.
  if (error) {
    fields.append("authOperation", std::string(account::nameOf(error->operation())));
  } else if (row->operation) {
    fields.append("authOperation", std::string(account::nameOf(*row->operation)));
  }
  if (facts.method) {
    // The method arrives as free text. Only a recognised one is logged, in its wire form; unknown
    // text does not reach the record.
    if (const auto method = account::tryParseAccountAuthMethod(*facts.method)) {
      fields.append("authMethod", std::string(account::wireText(*method)));
    }
  }
  if (facts.purpose) fields.append("authPurpose", std::string(account::wireText(*facts.purpose)));
  if (error) {
    // An error gives its code whatever the outcome. Without one, only failed events get a code:
    // "otp-request-failed" with no facts yields "unknown", and "otp-request-start" yields no
    // authCode.
    fields.append("authCode", std::string(account::nameOf(error->code())));
  } else if (row->outcome == "failed") {
    fields.append("authCode", "unknown");
  }
  fields.append("outcome", std::string(row->outcome));
  // A negative or too long time is dropped, not clamped, so a clock jump does not appear as a real
  // measurement.
  if (facts.elapsedMs && *facts.elapsedMs >= 0 && *facts.elapsedMs <= kMaxElapsedMs) {
    fields.append("elapsedMs", *facts.elapsedMs);
  }
  // Present only when the error carries request details. The HTTP status is optional even then, as
  // a timeout may come before any response.
  if (error && error->diagnostic()) {
    const auto& diagnostic = *error->diagnostic();
    fields.append("authRequestOperation", std::string(account::nameOf(diagnostic.operation)));
    fields.append("authRequestStage", std::string(account::nameOf(diagnostic.stage)));
    fields.append("authFailureKind", std::string(account::nameOf(diagnostic.failureKind)));
    fields.append("requestElapsedMs", diagnostic.elapsedMs);
    fields.append("requestTimeoutMs", diagnostic.budgetMs);
    if (diagnostic.httpStatus) fields.append("httpStatusCode", *diagnostic.httpStatus);
  }
  return fields;
}

void recordAccountDiagnostic(std::string_view event, const AccountDiagnosticFacts& facts) {
  // Covers building the fields as well as writing them, so a failure in either stays here.
  try {
    if (auto fields = accountDiagnosticFields(event, facts)) {
      session::AppDiagnosticLog::instance().record(event, "account", *fields);
    }
  } catch (...) {
    // Recording never fails its caller.
  }
}

std::optional<account::AccountAuthException> accountAuthErrorOf(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so it is ruled out first.
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const account::AccountAuthException& auth) {
    // Returns a copy, which stays valid after the exception is released.
    return auth;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace orvane::account_ui
