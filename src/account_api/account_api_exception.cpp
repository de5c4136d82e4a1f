/*
 * Builds the errors of account API requests and turns them into text. The two invalidResponse
 * helpers fix the kind and leave status and code unset, so their text has the kind alone in the
 * brackets. Argument errors are a separate type, because they concern the caller's input rather
 * than an answer.
 */
#include "account_api/account_api_exception.h"

namespace orvane::account_api {

std::string_view nameOf(AccountApiErrorKind kind) {
  switch (kind) {
    case AccountApiErrorKind::invalidResponse: return "invalidResponse";
    case AccountApiErrorKind::responseTooLarge: return "responseTooLarge";
    case AccountApiErrorKind::server: return "server";
    case AccountApiErrorKind::timeout: return "timeout";
    case AccountApiErrorKind::transport: return "transport";
    case AccountApiErrorKind::unexpectedStatus: return "unexpectedStatus";
  }
  // Reached only if kind holds a value outside the enumerators, as after a cast.
  return "transport";
}

AccountApiException::AccountApiException(AccountApiErrorKind kind, std::string error, std::optional<int> status,
                                         std::optional<std::string> code, std::exception_ptr cause)
    : Exception(std::move(error)), kind_(kind), status_(status), code_(std::move(code)), cause_(std::move(cause)) {}

std::string AccountApiException::toString() const {
  std::string text = "AccountApiException(" + std::string(nameOf(kind_));
  // Absent parts are left out entirely. Kind server, status 403 and code device_revoked give
  // "AccountApiException(server, status=403, code=device_revoked): " and then the message.
  if (status_) text += ", status=" + std::to_string(*status_);
  if (code_) text += ", code=" + *code_;
  return text + "): " + message();
}

AccountApiException invalidResponseField(std::string_view name) {
  return AccountApiException(AccountApiErrorKind::invalidResponse,
                             "Account API response field " + std::string(name) + " is invalid");
}

AccountApiException invalidResponse(std::string error) {
  return AccountApiException(AccountApiErrorKind::invalidResponse, std::move(error));
}

ArgumentError namedArgumentError(std::string_view name, std::string_view message) {
  return ArgumentError("(" + std::string(name) + "): " + std::string(message));
}

}  // namespace orvane::account_api
