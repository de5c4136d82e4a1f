/*
 * Tests the session readers and the stored form by the exact failure message, so a case shows
 * which rule refused the input and not just that one did. Field cases start from a session object
 * of the testing helpers and run it through fromJson. Stored-form cases encode a session, decode
 * it again, then alter the text and expect a given reason.
 */
#include "account/worker_auth_session.h"

#include <gtest/gtest.h>

#include <functional>

#include "account/testing/session_testing.h"
#include "core/json.h"

namespace orvane::account {
namespace {

using testing::kServerTime;
using testing::sessionObject;

// Its text must stay as it is: the prefix check and the trailing-slash case below depend on it.
const WorkerAuthConfiguration kConfiguration("https://api.example.com");

// Turns a read into a comparable string. Exceptions of other types are not caught, so they fail
// the test instead of passing as a refusal.
std::string failureOf(const std::function<void()>& read) {
  try {
    read();
    return "accepted";
  } catch (const WorkerAuthSessionFormatException& error) {
    return error.message();
  }
}

// Reads by the rules for server answers, where a pending refresh id is an extra key.
std::string readSession(const ValueMap& object, bool allowExpiredAccess = false) {
  return failureOf([&] { WorkerAuthSession::fromJson(object, allowExpiredAccess, false); });
}

// Takes the map by value, so the change lands in a copy that is handed back.
ValueMap with(ValueMap object, const std::string& key, Value value) {
  object.set(key, std::move(value));
  return object;
}

ValueMap withUser(const std::string& key, Value value) {
  ValueMap object = sessionObject();
  object.set("user", with(testing::userObject(), key, std::move(value)));
  return object;
}

// Limits are tested on both sides: a refresh expiry at t + 2,678,400,000 is accepted and one
// millisecond more is not. The email of 512 letters and a space has 513 units and fails, because
// length is counted before trimming.
TEST(WorkerAuthSessionTest, FieldRules) {
  const long long t = kServerTime;
  struct Case {
    const char* name;
    ValueMap object;
    std::string expected;
  } cases[] = {
      {"valid", sessionObject(), "accepted"},
      {"extra key", with(sessionObject(), "pendingRefreshRequestId", "abcdefgh"), "session fields"},
      {"empty session id", with(sessionObject(), "sessionId", ""), "sessionId"},
      {"fractional time", with(sessionObject(), "serverTimeMs", 1.5), "serverTimeMs"},
      {"negative time", with(sessionObject(), "authenticatedAtMs", -1), "authenticatedAtMs"},
      {"time past 9999", with(sessionObject(), "refreshExpiresAtMs", Value(kMaxWireTime + 1)), "refreshExpiresAtMs"},
      {"token too long", with(sessionObject(), "accessToken", std::string(32769, 'a')), "accessToken"},
      {"user not object", with(sessionObject(), "user", "x"), "user"},
      {"access exactly 1h", sessionObject("s", "a", "r", "u", kServerTime, 3600), "accepted"},
      {"access 1h+1ms", with(sessionObject(), "accessExpiresAtMs", Value(t + 3600001)), "session lifetime"},
      {"refresh 31 days", with(sessionObject(), "refreshExpiresAtMs", Value(t + 2678400000LL)), "accepted"},
      {"refresh too long", with(sessionObject(), "refreshExpiresAtMs", Value(t + 2678400001LL)), "session lifetime"},
      {"access expired", with(sessionObject(), "accessExpiresAtMs", Value(t)), "session lifetime"},
      {"authenticated = server time", with(sessionObject(), "authenticatedAtMs", Value(t)), "accepted"},
      {"authenticated after server", with(sessionObject(), "authenticatedAtMs", Value(t + 1)), "session lifetime"},
      {"email 512", withUser("email", std::string(511, 'a') + " "), "accepted"},
      {"email 513 even if trimmed", withUser("email", std::string(512, 'a') + " "), "email"},
      {"http photo", withUser("photoUrl", "http://x.example/p.png"), "photoUrl"},
      {"blank photo", withUser("photoUrl", "   "), "accepted"},
      {"repeated method", withUser("authenticationMethods", ValueList{"google", "google"}), "authentication methods"},
      {"no method", withUser("authenticationMethods", ValueList{}), "authentication methods"},
      {"four methods", withUser("authenticationMethods", ValueList{"google", "apple", "emailOtp", "google"}),
       "authentication methods"},
      {"method case", withUser("authenticationMethods", ValueList{"Google"}), "authentication methods"},
      {"emailVerified not bool", withUser("emailVerified", 1), "user fields"},
      {"uid too long", withUser("uid", std::string(256, 'u')), "uid"},
  };
  for (const auto& c : cases) EXPECT_EQ(readSession(c.object), c.expected) << c.name;

  // The table refuses this same expiry at server time; the flag alone turns the result.
  EXPECT_EQ(readSession(with(sessionObject(), "accessExpiresAtMs", Value(t)), true), "accepted");
  // "accepted" says nothing about the value read, so the parsed user is inspected for trimming and
  // for blank becoming nullopt.
  const auto user = WorkerAuthSession::fromJson(withUser("email", "  a@b.c "), false, false).user;
  EXPECT_EQ(user.email, "a@b.c");
  EXPECT_EQ(WorkerAuthSession::fromJson(withUser("photoUrl", "   "), false, false).user.photoUrl, std::nullopt);
  EXPECT_EQ(failureOf([] { WorkerAuthSession::fromEnvelope(ValueMap{{"session", sessionObject()}, {"x", 1}}); }),
            "session envelope");
}

TEST(WorkerAuthSessionTest, StoredFormRoundTripsAndIsBoundToTheServer) {
  // A pending id is set so that the round trip covers that field with a real value too.
  const auto session = testing::sessionRecord().withPendingRefreshRequestId("request-0001");
  const std::string text = session.encode(kConfiguration);
  // rfind from position 0 can match only at the start, so this is a prefix check that also fixes
  // the key order.
  EXPECT_EQ(text.rfind(R"({"v":1,"server":"https://api.example.com","session":{"sessionId":"session-1",)", 0), 0u);
  EXPECT_EQ(WorkerAuthSession::decode(text, kConfiguration), session);

  auto decodeFailure = [](const std::string& text) {
    return failureOf([&] { WorkerAuthSession::decode(text, kConfiguration); });
  };
  EXPECT_EQ(decodeFailure(""), "stored session size");
  // One unit over the limit fails on size, while exactly 81920 gets as far as the parser and fails
  // there.
  EXPECT_EQ(decodeFailure(std::string(81921, ' ')), "stored session size");
  EXPECT_EQ(decodeFailure(std::string(81920, ' ')), "stored session JSON");
  EXPECT_EQ(decodeFailure("[]"), "stored session");
  EXPECT_EQ(failureOf([&] { WorkerAuthSession::decode(text, WorkerAuthConfiguration("https://other.example")); }),
            "stored session binding");
  Value parsed = parseJson(text);
  // Each case changes a copy of the parsed text and encodes it again, so it starts from a valid
  // stored form.
  auto mutate = [&](const std::function<void(ValueMap&)>& change) {
    Value copy = parsed;
    change(copy.asMap());
    return decodeFailure(toJson(copy));
  };
  EXPECT_EQ(mutate([](ValueMap& m) { m.set("server", "https://api.example.com/"); }), "stored session binding");
  EXPECT_EQ(mutate([](ValueMap& m) { m.set("v", 2); }), "stored session binding");
  EXPECT_EQ(mutate([](ValueMap& m) { m.set("extra", 1); }), "stored session binding");
  EXPECT_EQ(mutate([](ValueMap& m) { m.set("session", "x"); }), "stored session payload");
  // Renaming the key keeps the count at three, so the binding check passes and the absent session
  // is what fails.
  EXPECT_EQ(mutate([](ValueMap& m) {
              m.set("other", m.get("session"));
              m.remove("session");
            }),
            "stored session payload");
  // Seven characters, one short of the minimum.
  EXPECT_EQ(mutate([](ValueMap& m) { m.find("session")->asMap().set("pendingRefreshRequestId", "1234567"); }),
            "pendingRefreshRequestId");
  // Nine characters is long enough, so it is the slash that fails.
  EXPECT_EQ(mutate([](ValueMap& m) { m.find("session")->asMap().set("pendingRefreshRequestId", "abcd/efgh"); }),
            "pendingRefreshRequestId");
  // Leaving the key out differs from null: the stored form needs it present.
  EXPECT_EQ(mutate([](ValueMap& m) { m.find("session")->asMap().remove("pendingRefreshRequestId"); }),
            "session fields");
}

}  // namespace
}  // namespace orvane::account
