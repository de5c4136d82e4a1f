// The one error of account API requests.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace orvane::account_api {

// A new kind also needs a case in nameOf, or it is reported as "transport".
enum class AccountApiErrorKind { invalidResponse, responseTooLarge, server, timeout, transport, unexpectedStatus };
// The view refers to a string literal, so it stays valid for the whole run.
std::string_view nameOf(AccountApiErrorKind kind);

// "AccountApiException(<kind>[, status=<status>][, code=<code>]): <error>"
class AccountApiException : public Exception {
 public:
  // Status, code and cause are optional, since a failure without an HTTP answer has none of the
  // first two to give.
  AccountApiException(AccountApiErrorKind kind, std::string error, std::optional<int> status = std::nullopt,
                      std::optional<std::string> code = std::nullopt, std::exception_ptr cause = nullptr);

  AccountApiErrorKind kind() const { return kind_; }
  // The same text as message(), without the kind, status and code that toString() adds.
  const std::string& error() const { return message(); }
  const std::optional<int>& status() const { return status_; }
  const std::optional<std::string>& code() const { return code_; }
  // Null when no underlying exception was passed in.
  const std::exception_ptr& cause() const { return cause_; }

  std::string errorType() const override { return "AccountApiException"; }
  std::string toString() const override;

 private:
  AccountApiErrorKind kind_;
  std::optional<int> status_;
  std::optional<std::string> code_;
  std::exception_ptr cause_;
};

// "Account API response field <name> is invalid"
AccountApiException invalidResponseField(std::string_view name);
// For faults that do not belong to a single field, such as a wrong set of keys; the text is used
// as given.
AccountApiException invalidResponse(std::string error);

// An ArgumentError naming the argument: "(<name>): <message>".
ArgumentError namedArgumentError(std::string_view name, std::string_view message);

}  // namespace orvane::account_api
