/*
 * Turns a refused request into an account exception from its HTTP status and, where usable, its
 * JSON body. The body is parsed first, then its message and code are filtered separately, and the
 * surviving code picks the error ahead of the status. A body that cannot be used is ignored, so
 * the caller still gets an exception based on the status.
 */
#include "account/worker_auth_server_error.h"

#include <string_view>

#include "core/json.h"
#include "core/text.h"

namespace orvane::account {

namespace {

using Code = AccountAuthErrorCode;

struct ServerCode {
  std::string_view code;
  Code mapped;
};

// Matched exactly and without regard to the HTTP status. An unlisted code falls back to the
// status.
constexpr ServerCode kServerCodes[] = {
    {"auth_code_invalid", Code::invalidCode},
    {"auth_challenge_expired", Code::challengeExpired},
    {"auth_challenge_locked", Code::challengeExpired},
    {"auth_challenge_consumed", Code::challengeExpired},
    {"auth_challenge_unavailable", Code::challengeExpired},
    {"auth_email_resend_too_soon", Code::rateLimited},
    {"auth_email_rate_limited", Code::rateLimited},
    {"auth_identity_account_mismatch", Code::userMismatch},
    {"auth_refresh_invalid", Code::sessionExpired},
    {"auth_refresh_replayed", Code::sessionExpired},
    {"auth_session_device_mismatch", Code::sessionExpired},
    {"invalid_credential", Code::invalidCredential},
    {"invalid_otp", Code::invalidCredential},
    {"challenge_invalid", Code::invalidCredential},
    {"challenge_expired", Code::invalidCredential},
    {"account_disabled", Code::userDisabled},
    {"user_disabled", Code::userDisabled},
    {"method_not_allowed", Code::operationNotAllowed},
    {"operation_not_allowed", Code::operationNotAllowed},
    {"account_mismatch", Code::userMismatch},
    {"user_mismatch", Code::userMismatch},
    {"recent_authentication_required", Code::requiresRecentLogin},
    {"rate_limited", Code::rateLimited},
    {"session_expired", Code::sessionExpired},
    {"refresh_token_invalid", Code::sessionExpired},
    {"request_replayed", Code::interrupted},
};

// A bare 401 during a refresh stays unknown and does not claim that the session has expired; that
// takes an explicit server code.
Code byStatus(int status, AccountAuthOperation operation) {
  if (status == 429) return Code::rateLimited;
  if (status == 401) return operation == AccountAuthOperation::getAccessToken ? Code::unknown : Code::invalidCredential;
  if (status == 503) return Code::networkUnavailable;
  return Code::unknown;
}

Code mapCode(const std::optional<std::string>& source, int status, AccountAuthOperation operation) {
  if (source) {
    for (const auto& entry : kServerCodes) {
      if (entry.code == *source) return entry.mapped;
    }
    // Depends on the operation, so it cannot sit in the table. Outside a refresh it falls through,
    // and a 401 then gives invalidCredential.
    if (*source == "device_signature_expired" && operation == AccountAuthOperation::getAccessToken) {
      return Code::networkUnavailable;
    }
  }
  return byStatus(status, operation);
}

}  // namespace

AccountAuthException workerAuthServerError(int status, const Bytes& body, AccountAuthOperation operation) {
  std::optional<std::string> error;
  std::optional<std::string> serverCode;
  if (!body.empty() && body.size() <= 65536) {
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    try {
      // Checked before parsing; invalid UTF-8 leaves both fields unset, as does the
      // FormatException swallowed below.
      if (isValidUtf8(text)) {
        const Value parsed = parseJson(text);
        const ValueMap* object = parsed.ifMap();
        // Exactly two string fields are accepted, so
        // {"error":"x","code":"auth_code_invalid","extra":1} yields neither.
        if (object && object->size() == 2 && object->get("error").isString() && object->get("code").isString()) {
          error = object->get("error").asString();
          serverCode = object->get("code").asString();
        }
      }
    } catch (const FormatException&) {
    }
  }
  std::optional<std::string> message;
  // Limits count UTF-16 units: 1024 pass, and 1025 drop the message but keep the code.
  if (error && !error->empty() && utf16Length(*error) <= 1024) message = error;
  std::optional<std::string> sourceCode;
  if (serverCode && !serverCode->empty() && utf16Length(*serverCode) <= 128) sourceCode = serverCode;
  // Maps the filtered code, so an empty or overlong one is decided by status.
  const Code code = mapCode(sourceCode, status, operation);
  return AccountAuthException(code, operation, std::move(message), std::move(sourceCode));
}

}  // namespace orvane::account
