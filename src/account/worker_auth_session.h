// An account session as the sign-in API issues it, its strict readers for
// server answers and for the stored form, and the stored form itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/auth_vocabulary.h"
#include "account/worker_auth_configuration.h"
#include "core/errors.h"
#include "core/value.h"

namespace orvane::account {

// "WorkerAuthSessionFormatException(<message>)"; the message names the rule
// or the JSON key that failed.
class WorkerAuthSessionFormatException : public FormatException {
 public:
  using FormatException::FormatException;
  std::string errorType() const override { return "WorkerAuthSessionFormatException"; }
  std::string toString() const override { return "WorkerAuthSessionFormatException(" + message() + ")"; }
};

inline constexpr UtcMillis kMaxWireTime = 253402300799000;
inline constexpr std::size_t kMaxStoredSessionLength = 81920;

struct WorkerAuthSession {
  std::string sessionId;
  UtcMillis serverTime = 0;
  std::string accessToken;
  UtcMillis accessExpiresAt = 0;
  std::string refreshToken;
  UtcMillis refreshExpiresAt = 0;
  UtcMillis authenticatedAt = 0;
  AccountUser user;
  std::optional<std::string> pendingRefreshRequestId;

  friend bool operator==(const WorkerAuthSession&, const WorkerAuthSession&) = default;

  // Reads a session object; with `stored` it must carry
  // "pendingRefreshRequestId" too.
  static WorkerAuthSession fromJson(const ValueMap& object, bool allowExpiredAccess, bool stored);
  // {"session": {...}} of a server answer.
  static WorkerAuthSession fromEnvelope(const ValueMap& object, bool allowExpiredAccess = false);
  // The stored form for the configuration.
  static WorkerAuthSession decode(std::string_view text, const WorkerAuthConfiguration& configuration,
                                  bool allowExpiredAccess = true);

  std::string encode(const WorkerAuthConfiguration& configuration) const;
  WorkerAuthSession withPendingRefreshRequestId(std::optional<std::string> requestId) const;
};

// 8 to 128 characters of [A-Za-z0-9._:-].
bool isValidRefreshRequestId(std::string_view text);

// A wire time: a JSON integer from 0 to kMaxWireTime; otherwise a
// WorkerAuthSessionFormatException naming the key.
UtcMillis readWireTime(const ValueMap& object, const std::string& key);
// A JSON string of 1 to maxLength UTF-16 code units; otherwise a
// WorkerAuthSessionFormatException naming the key.
std::string readBoundedText(const ValueMap& object, const std::string& key, std::size_t maxLength);
// True when the object's keys are exactly the given names.
bool hasExactKeys(const ValueMap& object, std::initializer_list<std::string_view> names);

}  // namespace orvane::account
