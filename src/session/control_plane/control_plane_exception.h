// A refusal by the control server (any status outside 200-299, redirects
// included): its status, error text, error code and retry delay.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/value.h"
#include "platform/http_types.h"

namespace orvane::session {

class ControlPlaneException : public Exception {
 public:
  ControlPlaneException(int statusCode, std::string error, std::optional<std::string> code,
                        std::optional<std::chrono::microseconds> retryAfter)
      : Exception(error),
        statusCode_(statusCode),
        error_(std::move(error)),
        code_(std::move(code)),
        retryAfter_(retryAfter) {}

  // From a response: "error" and "code" of a JSON object body when present
  // and not null (non-text values in their JSON form), else the reason
  // phrase; the retry delay from "retry-after" with "date" (or the current
  // UTC time, in microseconds) as reference.
  static ControlPlaneException fromResponse(int statusCode, const std::string& reasonPhrase,
                                            const ValueMap* body,
                                            const platform::HttpHeaders& headers,
                                            std::int64_t nowUtcMicros);

  int statusCode() const { return statusCode_; }
  const std::string& error() const { return error_; }
  const std::optional<std::string>& code() const { return code_; }
  const std::optional<std::chrono::microseconds>& retryAfter() const { return retryAfter_; }

  std::string errorType() const override { return "ControlPlaneException"; }
  // "ControlPlaneException(<status>[, <code>]): <error>"
  std::string toString() const override;

 private:
  int statusCode_;
  std::string error_;
  std::optional<std::string> code_;
  std::optional<std::chrono::microseconds> retryAfter_;
};

// The delay a "retry-after" header asks for: whole seconds (at most 100
// years) or an HTTP date less the "date" header (or now); negative becomes
// zero. None when absent, repeated or unreadable.
std::optional<std::chrono::microseconds> retryAfterDelay(const platform::HttpHeaders& headers,
                                                         std::int64_t nowUtcMicros);

}  // namespace orvane::session
