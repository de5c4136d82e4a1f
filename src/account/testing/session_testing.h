// Session answers and records for tests.
#pragma once

#include <string>

#include "account/worker_auth_session.h"
#include "core/json.h"
#include "core/value.h"

namespace orvane::account::testing {

// The default server clock of these helpers. wellFormedSignature writes the same instant as its
// default timestamp, so sessions and signed headers agree unless a test passes its own times.
inline constexpr UtcMillis kServerTime = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

// Only the uid varies, so two users built here differ in nothing but the field that a refresh
// answer is compared by.
inline ValueMap userObject(std::string uid = "user-1") {
  return ValueMap{{"uid", std::move(uid)},
                  {"email", "a@example.com"},
                  {"emailVerified", true},
                  {"displayName", "Ada"},
                  {"photoUrl", nullptr},
                  {"authenticationMethods", ValueList{"emailOtp", "google", "apple"}}};
}

// A session object as the server sends it: access for accessSeconds from
// serverTime, refresh for 30 days.
inline ValueMap sessionObject(std::string sessionId = "session-1", std::string accessToken = "access-1",
                              std::string refreshToken = "refresh-1", std::string uid = "user-1",
                              UtcMillis serverTime = kServerTime, long long accessSeconds = 900,
                              UtcMillis authenticatedAt = kServerTime - 1000) {
  // Both expiries count from serverTime. With the defaults access ends at 1767225600000 + 900 *
  // 1000 = 1767226500000. The LL suffix keeps the refresh product in 64 bits: 30 * 86400 * 1000 is
  // 2592000000, more than a 32-bit int holds.
  return ValueMap{{"sessionId", std::move(sessionId)},
                  {"serverTimeMs", Value(static_cast<long long>(serverTime))},
                  {"accessToken", std::move(accessToken)},
                  {"accessExpiresAtMs", Value(static_cast<long long>(serverTime + accessSeconds * 1000))},
                  {"refreshToken", std::move(refreshToken)},
                  {"refreshExpiresAtMs", Value(static_cast<long long>(serverTime + 30LL * 86400 * 1000))},
                  {"authenticatedAtMs", Value(static_cast<long long>(authenticatedAt))},
                  {"user", userObject(std::move(uid))}};
}

// Puts the session under a single "session" key, ready to be scripted as the body of a
// ScriptedTransport answer.
inline std::string envelopeText(const ValueMap& session) { return toJson(Value(ValueMap{{"session", session}})); }

// Takes the path through fromJson instead of filling a record by hand, so the record equals what
// the parser makes of the same object. Times stay at the defaults of sessionObject.
inline WorkerAuthSession sessionRecord(std::string sessionId = "session-1", std::string accessToken = "access-1",
                                       std::string refreshToken = "refresh-1", std::string uid = "user-1") {
  return WorkerAuthSession::fromJson(
      sessionObject(std::move(sessionId), std::move(accessToken), std::move(refreshToken), std::move(uid)), false,
      false);
}

}  // namespace orvane::account::testing
