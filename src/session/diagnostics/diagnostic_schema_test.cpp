/*
 * Checks the whitelist of the diagnostic log from the outside, through the three functions that
 * filter fields, rebuild stored lines and check server codes. Field tests send a single key
 * through keptValue or kept, so each result shows what became of that one value: kept, replaced by
 * "unknown" or dropped. Stored-line tests start from the valid record of storedLine and change one
 * key at a time, so a refusal can be traced to that key. Results are mostly compared as JSON text,
 * which also pins the order of the keys.
 */
#include "session/diagnostics/diagnostic_schema.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.h"

namespace orvane::session {
namespace {

// 32 lowercase hex digits, a form that the control-request scope admits unchanged.
const std::string kRequestId = "0123456789abcdef0123456789abcdef";

// Returns none both when the scope or event is refused and when only the field is dropped, so a
// test that must tell these apart calls sanitizeDiagnosticFields itself.
std::optional<Value> keptValue(std::string_view scope, std::string_view event, std::string key,
                               Value value) {
  const auto result =
      sanitizeDiagnosticFields(scope, event, ValueMap{{std::move(key), std::move(value)}});
  if (!result || result->empty()) return std::nullopt;
  return result->begin()->second;
}

std::optional<Value> kept(std::string key, Value value) {
  return keptValue("session", "status", std::move(key), std::move(value));
}

// The event is checked together with its scope: "status" passes under "session" in other tests but
// not under "app". An admitted pair without fields gives an empty map, not none.
TEST(DiagnosticSchema, RefusesUnknownScopesAndEvents) {
  EXPECT_FALSE(sanitizeDiagnosticFields("network", "status", {}).has_value());
  EXPECT_FALSE(sanitizeDiagnosticFields("app", "status", {}).has_value());
  EXPECT_TRUE(sanitizeDiagnosticFields("client-controller", "app-lifecycle", {}).has_value());
  EXPECT_TRUE(sanitizeDiagnosticFields("control-request", "stage", {}).has_value());
}

// Two outcomes for bad input are told apart: errorType, code and reason keep their key with the
// value "unknown", even for the number 12, while other keys vanish. Both ends of a range are
// admitted: 100 and 599 for the status, 0 and 2000000000000 for elapsedMs.
TEST(DiagnosticSchema, KeepsOnlyTypedListedValues) {
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    std::string key;
    Value value;
    // None means the key must be missing from the result. For interfaces the duplicate and the
    // unlisted "modem" go and the order becomes fixed, yet eight entries lose the whole list.
    // Counters are dropped one by one, here "other" and the negative "unknown".
    std::optional<Value> expected;
  } cases[] = {
      {"listed error type", "errorType", "StateError", Value("StateError")},
      {"unlisted error type", "errorType", "NoSuchError", Value("unknown")},
      {"unlisted code", "code", "secret-token-abc", Value("unknown")},
      {"unlisted reason", "reason", 12, Value("unknown")},
      {"unlisted method", "requestMethod", "PATCH", std::nullopt},
      {"status 99", "httpStatusCode", 99, std::nullopt},
      {"status 100", "httpStatusCode", 100, Value(100)},
      {"status 599", "httpStatusCode", 599, Value(599)},
      {"status 600", "httpStatusCode", 600, std::nullopt},
      {"negative", "elapsedMs", -1, std::nullopt},
      {"too large", "elapsedMs", 2000000000001LL, std::nullopt},
      {"largest", "elapsedMs", 2000000000000LL, Value(2000000000000LL)},
      {"zero", "elapsedMs", 0, Value(0)},
      {"real", "elapsedMs", 12.5, Value(12.5)},
      {"infinite", "elapsedMs", infinity, std::nullopt},
      {"nan", "elapsedMs", std::nan(""), std::nullopt},
      {"text for a boolean", "online", "true", std::nullopt},
      {"boolean", "online", true, Value(true)},
      {"free text", "message", "user@example.org", std::nullopt},
      {"token in an unknown key", "accessToken", "abc", std::nullopt},
      {"interfaces", "interfaces", ValueList{"wifi", "wifi", "ethernet", "modem"},
       Value(ValueList{"ethernet", "wifi"})},
      {"eight interfaces", "interfaces", ValueList(8, Value("wifi")), std::nullopt},
      {"counters", "routeSamples",
       ValueMap{{"relay", 2}, {"direct", 1}, {"other", 3}, {"unknown", -1}},
       Value(ValueMap{{"direct", 1}, {"relay", 2}})},
      {"counters of text", "routeSamples", "direct", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = kept(c.key, c.value);
    EXPECT_EQ(value.has_value(), c.expected.has_value()) << c.name;
    // Both must be present before they are dereferenced; a mismatch was already reported above.
    if (value && c.expected) {
      EXPECT_EQ(toJson(*value), toJson(*c.expected)) << c.name;
      // The kind is compared as well, so a number that changed between integer and real is noticed
      // even if its JSON text were equal.
      EXPECT_EQ(value->kind(), c.expected->kind()) << c.name;
    }
  }
}

TEST(DiagnosticSchema, AdmitsRequestIdsOnlyInControlRequests) {
  EXPECT_EQ(keptValue("control-request", "stage", "requestId", kRequestId), Value(kRequestId));
  EXPECT_FALSE(keptValue("session", "status", "requestId", kRequestId));
  std::string upper = kRequestId;
  // Only the letters a to f change, so length and digits stay valid and the case alone causes the
  // refusal.
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_FALSE(keptValue("control-request", "stage", "requestId", upper));
}

TEST(DiagnosticSchema, KeepsTheGivenKeyOrder) {
  // The unlisted "junk" sits between listed keys to show that removing it leaves the others in
  // their order.
  const auto result = sanitizeDiagnosticFields(
      "session", "status",
      ValueMap{{"phase", "connected"}, {"junk", 1}, {"attempt", 2}, {"final", true}});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(toJson(Value(*result)), R"({"phase":"connected","attempt":2,"final":true})");
}

// A valid record with two intruders, a "message" among the fields and another at the top level.
// Each call parses a new map, so a test may alter its copy freely.
ValueMap storedLine() {
  return parseJson(R"({"schemaVersion":1,"utc":"2026-01-02T03:04:05.123456Z","sequence":7,
      "monotonicMs":12,"processId":"0123456789abcdef","sessionId":"fedcba9876543210",
      "platform":"macos","role":"host","version":"0.1.0","build":"21","channel":"release",
      "scope":"session","event":"status","fields":{"phase":"connected","message":"hello"},
      "droppedBefore":2,"message":"secret"})")
      .asMap();
}

// Both "message" entries disappear without making the line invalid; all other keys keep their
// stored order.
TEST(DiagnosticSchema, RebuildsAStoredLineFromItsKnownKeys) {
  const auto rebuilt = sanitizeDiagnosticEnvelope(Value(storedLine()));
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(
      toJson(Value(*rebuilt)),
      R"({"schemaVersion":1,"utc":"2026-01-02T03:04:05.123456Z","sequence":7,"monotonicMs":12,)"
      R"("processId":"0123456789abcdef","sessionId":"fedcba9876543210","platform":"macos",)"
      R"("role":"host","version":"0.1.0","build":"21","channel":"release","scope":"session",)"
      R"("event":"status","fields":{"phase":"connected"},"droppedBefore":2})");
}

// Each entry breaks one rule, such as 15 hex digits instead of 16, a 30th of February, a blank in
// place of the "T" or seven digits of a second's fraction instead of six.
TEST(DiagnosticSchema, LeavesOutBrokenStoredLines) {
  const struct {
    const char* key;
    Value value;
  } broken[] = {
      {"schemaVersion", 2},
      {"processId", "0123456789abcde"},
      {"utc", "2026-02-30T03:04:05Z"},
      {"utc", "2026-01-02 03:04:05Z"},
      {"utc", "2026-01-02T03:04:05.1234567Z"},
      {"platform", "linux"},
      {"channel", "beta"},
      {"version", "1.2"},
      {"build", "21a"},
      {"sequence", -1},
      {"scope", "network"},
      {"fields", "none"},
  };
  for (const auto& c : broken) {
    auto line = storedLine();
    line.set(c.key, c.value);
    EXPECT_FALSE(sanitizeDiagnosticEnvelope(Value(line)).has_value()) << c.key;
  }
  EXPECT_FALSE(sanitizeDiagnosticEnvelope(Value("text")).has_value());
  // A malformed sessionId costs only its own key, unlike a malformed processId, which loses the
  // whole line.
  auto withoutSession = storedLine();
  withoutSession.set("sessionId", "not-hex");
  const auto rebuilt = sanitizeDiagnosticEnvelope(Value(withoutSession));
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_FALSE(rebuilt->contains("sessionId"));
}

// The match is exact, including the case of the letters, and an empty code counts as unlisted.
TEST(DiagnosticSchema, SafeCodesComeFromTheList) {
  EXPECT_EQ(safeDiagnosticCode("pairing_revoked"), "pairing_revoked");
  EXPECT_EQ(safeDiagnosticCode("Pairing_Revoked"), "unknown");
  EXPECT_EQ(safeDiagnosticCode(""), "unknown");
}

}  // namespace
}  // namespace orvane::session
