/*
 * Builds account errors, numbers them and turns their codes into text. The public constructor
 * draws a fresh number from a process-wide counter, and copying an error copies that number, which
 * is how isSameError tells a copy from a lookalike. The with... methods go back through the
 * constructor, so what they return counts as a new error. toString puts its text together from the
 * nameOf overloads, and the retry question is answered from the code and the diagnostic's HTTP
 * status alone.
 */
#include "account/account_auth_exception.h"

#include <atomic>

namespace orvane::account {

namespace {

// The counter is atomic, so errors built at the same time on different threads still get different
// numbers. The first error gets 1.
std::uint64_t nextIdentity() {
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new enumerator has no case here.
std::string_view nameOf(AccountAuthErrorCode code) {
  switch (code) {
    case AccountAuthErrorCode::invalidCode: return "invalidCode";
    case AccountAuthErrorCode::challengeExpired: return "challengeExpired";
    case AccountAuthErrorCode::invalidCredential: return "invalidCredential";
    case AccountAuthErrorCode::userDisabled: return "userDisabled";
    case AccountAuthErrorCode::operationNotAllowed: return "operationNotAllowed";
    case AccountAuthErrorCode::providerConfiguration: return "providerConfiguration";
    case AccountAuthErrorCode::providerUiUnavailable: return "providerUiUnavailable";
    case AccountAuthErrorCode::invalidConfiguration: return "invalidConfiguration";
    case AccountAuthErrorCode::providerFailure: return "providerFailure";
    case AccountAuthErrorCode::networkUnavailable: return "networkUnavailable";
    case AccountAuthErrorCode::rateLimited: return "rateLimited";
    case AccountAuthErrorCode::requiresRecentLogin: return "requiresRecentLogin";
    case AccountAuthErrorCode::noCurrentUser: return "noCurrentUser";
    case AccountAuthErrorCode::userMismatch: return "userMismatch";
    case AccountAuthErrorCode::tokenSubjectMismatch: return "tokenSubjectMismatch";
    case AccountAuthErrorCode::sessionExpired: return "sessionExpired";
    case AccountAuthErrorCode::sessionCorrupt: return "sessionCorrupt";
    case AccountAuthErrorCode::sessionStorageUnavailable: return "sessionStorageUnavailable";
    case AccountAuthErrorCode::tokenUnavailable: return "tokenUnavailable";
    case AccountAuthErrorCode::providerSessionCleanupFailed: return "providerSessionCleanupFailed";
    case AccountAuthErrorCode::cancelled: return "cancelled";
    case AccountAuthErrorCode::interrupted: return "interrupted";
    case AccountAuthErrorCode::unknown: return "unknown";
  }
  // Reached for a value outside the enumerators, such as a cast integer; it then reads the same as
  // the real unknown code.
  return "unknown";
}

std::string_view nameOf(AccountAuthOperation operation) {
  switch (operation) {
    case AccountAuthOperation::initialize: return "initialize";
    case AccountAuthOperation::getAccessToken: return "getAccessToken";
    case AccountAuthOperation::requestEmailOtp: return "requestEmailOtp";
    case AccountAuthOperation::verifyEmailOtp: return "verifyEmailOtp";
    case AccountAuthOperation::authenticateWithProvider: return "authenticateWithProvider";
    case AccountAuthOperation::signOut: return "signOut";
    case AccountAuthOperation::installDeviceEnrollmentSession: return "installDeviceEnrollmentSession";
    case AccountAuthOperation::observeAuthState: return "observeAuthState";
  }
  // The fallback is a real operation's name, so an operation without a case above would show up in
  // texts as initialize.
  return "initialize";
}

std::string_view nameOf(AccountAuthRequestStage stage) {
  switch (stage) {
    case AccountAuthRequestStage::prepare: return "prepare";
    case AccountAuthRequestStage::sign: return "sign";
    case AccountAuthRequestStage::transport: return "transport";
    case AccountAuthRequestStage::response: return "response";
    case AccountAuthRequestStage::retryAttempt: return "retryAttempt";
  }
  return "prepare";
}

std::string_view nameOf(AccountAuthFailureKind kind) {
  switch (kind) {
    case AccountAuthFailureKind::timeout: return "timeout";
    case AccountAuthFailureKind::socket: return "socket";
    case AccountAuthFailureKind::tls: return "tls";
    case AccountAuthFailureKind::http: return "http";
    case AccountAuthFailureKind::invalidResponse: return "invalidResponse";
    case AccountAuthFailureKind::unknown: return "unknown";
  }
  return "unknown";
}

// The base class is initialised first and reads the message by copy, so moving it into
// authMessage_ afterwards is sound. The base gets an empty text when there is no message, while
// authMessage_ keeps absent and empty apart.
AccountAuthException::AccountAuthException(AccountAuthErrorCode code, AccountAuthOperation operation,
                                           std::optional<std::string> message,
                                           std::optional<std::string> sourceCode, std::exception_ptr cause,
                                           std::optional<AccountAuthRequestDiagnostic> diagnostic)
    : Exception(message.value_or("")),
      code_(code),
      operation_(operation),
      authMessage_(std::move(message)),
      sourceCode_(std::move(sourceCode)),
      cause_(std::move(cause)),
      diagnostic_(std::move(diagnostic)),
      identity_(nextIdentity()) {}

bool AccountAuthException::isTransientNetworkFailure() const {
  if (code_ == AccountAuthErrorCode::networkUnavailable) return true;
  // An unknown error without a diagnostic, or whose diagnostic has no status, is not transient.
  // Other codes stop here too: rateLimited with status 503 gives false.
  if (code_ != AccountAuthErrorCode::unknown || !diagnostic_ || !diagnostic_->httpStatus) return false;
  const int status = *diagnostic_->httpStatus;
  // For an unknown error, 408 and 503 give true, while 404 and 429 give false.
  return status == 408 || status >= 500;
}

// The given cause replaces the old one, so passing null drops it. The diagnostic is carried over
// unchanged, including its own operation field, which can then differ from the new error's
// operation.
AccountAuthException AccountAuthException::withOperation(AccountAuthOperation operation,
                                                         std::exception_ptr cause) const {
  return AccountAuthException(code_, operation, authMessage_, sourceCode_, std::move(cause), diagnostic_);
}

// Keeps the cause and replaces any earlier diagnostic as a whole; nothing is merged.
AccountAuthException AccountAuthException::withDiagnostic(AccountAuthRequestDiagnostic diagnostic) const {
  return AccountAuthException(code_, operation_, authMessage_, sourceCode_, cause_, std::move(diagnostic));
}

std::string AccountAuthException::toString() const {
  std::string text = "AccountAuthException(code: ";
  text += nameOf(code_);
  text += ", operation: ";
  text += nameOf(operation_);
  // The optional parts appear when present, even if empty: an empty message still adds ", message:
  // ". The cause and the diagnostic are left out, so a caller that wants them in a log must write
  // them itself.
  if (sourceCode_) text += ", sourceCode: " + *sourceCode_;
  if (authMessage_) text += ", message: " + *authMessage_;
  return text + ")";
}

}  // namespace orvane::account
