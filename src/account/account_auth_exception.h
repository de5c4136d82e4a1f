// The one error of account sign-in and session handling.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace orvane::account {

// A new code needs a case in nameOf as well, or its text reads "unknown".
// isTransientNetworkFailure treats it as lasting unless it is added there too.
enum class AccountAuthErrorCode {
  invalidCode,
  challengeExpired,
  invalidCredential,
  userDisabled,
  operationNotAllowed,
  providerConfiguration,
  providerUiUnavailable,
  invalidConfiguration,
  providerFailure,
  networkUnavailable,
  rateLimited,
  requiresRecentLogin,
  noCurrentUser,
  userMismatch,
  tokenSubjectMismatch,
  sessionExpired,
  sessionCorrupt,
  sessionStorageUnavailable,
  tokenUnavailable,
  providerSessionCleanupFailed,
  cancelled,
  interrupted,
  unknown,
};
std::string_view nameOf(AccountAuthErrorCode code);

// nameOf falls back to "initialize" for a value it has no case for, so extend both together.
enum class AccountAuthOperation {
  initialize,
  getAccessToken,
  requestEmailOtp,
  verifyEmailOtp,
  authenticateWithProvider,
  signOut,
  installDeviceEnrollmentSession,
  observeAuthState,
};
std::string_view nameOf(AccountAuthOperation operation);

enum class AccountAuthRequestStage { prepare, sign, transport, response, retryAttempt };
std::string_view nameOf(AccountAuthRequestStage stage);

enum class AccountAuthFailureKind { timeout, socket, tls, http, invalidResponse, unknown };
std::string_view nameOf(AccountAuthFailureKind kind);

// Details of one failed request, carried by the exception. Its operation is stored apart from the
// exception's own, and nothing here keeps the two equal.
struct AccountAuthRequestDiagnostic {
  AccountAuthOperation operation = AccountAuthOperation::initialize;
  AccountAuthRequestStage stage = AccountAuthRequestStage::prepare;
  AccountAuthFailureKind failureKind = AccountAuthFailureKind::unknown;
  std::int64_t elapsedMs = 0;
  std::int64_t budgetMs = 0;
  // Empty when there is no status to report; an unknown error then does not count as transient.
  std::optional<int> httpStatus;
  // Compares all six fields, the times included, so two reports that differ only in elapsedMs are
  // unequal.
  friend bool operator==(const AccountAuthRequestDiagnostic&, const AccountAuthRequestDiagnostic&) = default;
};

// "AccountAuthException(code: <code>, operation: <operation>[, sourceCode:
// <source>][, message: <message>])"
class AccountAuthException : public Exception {
 public:
  // Each call makes a distinct error, even with equal arguments; copy an existing exception to
  // keep its identity.
  AccountAuthException(AccountAuthErrorCode code, AccountAuthOperation operation,
                       std::optional<std::string> message = std::nullopt,
                       std::optional<std::string> sourceCode = std::nullopt, std::exception_ptr cause = nullptr,
                       std::optional<AccountAuthRequestDiagnostic> diagnostic = std::nullopt);

  AccountAuthErrorCode code() const { return code_; }
  AccountAuthOperation operation() const { return operation_; }
  // Empty when no message was given, which differs from an empty message. The reference lives only
  // as long as this exception.
  const std::optional<std::string>& authMessage() const { return authMessage_; }
  const std::optional<std::string>& sourceCode() const { return sourceCode_; }
  // Null when no cause was given. Copies of this error share the one exception object it points
  // to.
  const std::exception_ptr& cause() const { return cause_; }
  const std::optional<AccountAuthRequestDiagnostic>& diagnostic() const { return diagnostic_; }

  // networkUnavailable, or unknown with a diagnostic status of 408 or 500+.
  bool isTransientNetworkFailure() const;

  // Whether both are the same error: copies of one error are, two errors
  // built alike (with the same text) are not.
  bool isSameError(const AccountAuthException& other) const { return identity_ == other.identity_; }

  // Both return a new error and leave this one as it was; isSameError between the two is false.
  AccountAuthException withOperation(AccountAuthOperation operation, std::exception_ptr cause) const;
  AccountAuthException withDiagnostic(AccountAuthRequestDiagnostic diagnostic) const;

  std::string errorType() const override { return "AccountAuthException"; }
  std::string toString() const override;

 private:
  AccountAuthErrorCode code_;
  AccountAuthOperation operation_;
  std::optional<std::string> authMessage_;
  std::optional<std::string> sourceCode_;
  std::exception_ptr cause_;
  std::optional<AccountAuthRequestDiagnostic> diagnostic_;
  // Set once by the constructor and carried along by copying and assignment. It takes no part in
  // toString.
  std::uint64_t identity_;
};

// Readable names in test failure messages.
inline void PrintTo(AccountAuthErrorCode code, std::ostream* out) { *out << nameOf(code); }
// Must stay in the enum's namespace, where GoogleTest finds it by argument-dependent lookup.
inline void PrintTo(AccountAuthOperation operation, std::ostream* out) { *out << nameOf(operation); }

}  // namespace orvane::account
