/*
 * Checks how ICE servers are read from JSON, refused and written back. Single servers are tested
 * first, URL by URL and rule by rule, then lists of them through parseIceServers. Failures are
 * compared by message and by source value, so the tests also fix which rule is reported.
 */
#include "protocol/ice_server.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "protocol/testing/format_error_testing.h"

namespace orvane::protocol {
namespace {

using testing::ExpectedError;
using testing::expectError;
using testing::formatErrorOf;
using testing::jsonObject;
using testing::repeat;

ValueMap serverWithUrls(ValueList urls) { return ValueMap{{"urls", Value(std::move(urls))}}; }

// The last URL is 5 + 2043 = 2048 characters long, exactly at the limit. The bracketed address
// contains more colons, which shows that only the first one ends the scheme.
TEST(IceServer, AcceptsStunAndTurnUrlsInAnyLetterCase) {
  const std::string urls[] = {
      "stun:stun.example.org:3478",
      "STUN:stun.example.org",
      "stuns:example.org:5349",
      "TurnS:example.org:443?transport=tcp",
      "turn:[2001:db8::1]:3478",
      "turn:h\xC2\x85x",  // U+0085 is not in the pattern's white-space class
      "stun:" + repeat("a", 2043),
  };
  for (const auto& url : urls) {
    const auto server = IceServer::fromJson(serverWithUrls({Value(url)}));
    EXPECT_EQ(server.urls(), std::vector<std::string>{url});
  }
}

// Each entry breaks the URL rule in its own way: outer or inner white space, a foreign scheme,
// nothing after the colon, 2049 characters, invalid UTF-8, or no text at all. Some literals are
// split before "b" because b is a hex digit and would otherwise be read as part of the escape.
TEST(IceServer, RejectsUrlsThatAreNotBoundedStunOrTurn) {
  const Value urls[] = {
      Value("stun:example.org "),
      Value(" stun:example.org"),
      Value("stun:exa mple.org"),
      Value("stun:a\tb"),
      Value("stun:a\xC2\xA0"
            "b"),
      Value("turn:a\xE2\x80\xA8"
            "b"),
      Value("turn:a\xE3\x80\x80"
            "b"),
      Value("turn:a\xEF\xBB\xBF"),
      Value("turn:h\xC2\x85"),  // trailing U+0085 is trimmed away
      Value("http://example.org"),
      Value("stunx:example.org"),
      Value("stun:"),
      Value("stun"),
      Value(""),
      Value("stun:" + repeat("a", 2044)),
      Value("stun:\xFF"),
      Value(5),
      Value(),
  };
  for (const auto& url : urls) {
    // The source is the offending item, not the list around it.
    expectError(formatErrorOf([&] { IceServer::fromJson(serverWithUrls({url})); }),
                {"Every ICE URL must be a bounded STUN or TURN URL", url});
  }
}

TEST(IceServer, RejectsEachBrokenServerRule) {
  // Each of the nine URLs is valid by itself, so only the count can be refused.
  const Value nine = Value(ValueList(9, Value("stun:a")));
  const struct {
    const char* name;
    ValueMap json;
    ExpectedError error;
  } cases[] = {
      {"missing urls", {}, {"urls must be an array", Value()}},
      {"text urls", {{"urls", "stun:a"}}, {"urls must be an array", Value("stun:a")}},
      {"nine urls", {{"urls", nine}}, {"urls exceeds the maximum item count", Value(9)}},
      {"no urls", {{"urls", ValueList{}}}, {"At least one ICE URL is required"}},
      {"long username",
       {{"urls", ValueList{Value("turn:a")}}, {"username", repeat("u", 1025)}},
       {"username exceeds the maximum UTF-8 size", Value(1025)}},
      {"long credential",
       {{"urls", ValueList{Value("turn:a")}}, {"credential", repeat("\xE8\xAA\x9E", 1366)}},
       {"credential exceeds the maximum UTF-8 size", Value(1366)}},
      {"number credential",
       {{"urls", ValueList{Value("turn:a")}}, {"credential", 5}},
       {"credential must be a string", Value(5)}},
  };
  // The long credential has 1366 characters of three bytes, 4098 bytes in all. It is over the 4096
  // limit in bytes but not in characters, yet the expected source is the character count 1366.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectError(formatErrorOf([&] { IceServer::fromJson(c.json); }), c.error);
  }
}

TEST(IceServer, WritesCredentialsOnlyWhenSet) {
  // The input puts the credential first and has an empty username. The output must follow the
  // fixed order urls, username, credential and must keep the empty username.
  const auto turn = IceServer::fromJson(
      jsonObject(R"({"credential": "secret", "urls": ["turn:a", "turns:b"], "username": ""})"));
  EXPECT_EQ(toJson(Value(turn.toJson())),
            R"({"urls":["turn:a","turns:b"],"username":"","credential":"secret"})");
  EXPECT_EQ(turn.toWebRtcConfiguration(), turn.toJson());
  // Without username and credential the object holds nothing but urls.
  EXPECT_EQ(toJson(Value(IceServer({"stun:a"}).toWebRtcConfiguration())), R"({"urls":["stun:a"]})");
}

// Null and an empty array both give no servers.
TEST(ParseIceServers, ReadsAListInOrder) {
  EXPECT_TRUE(parseIceServers(Value()).empty());
  EXPECT_TRUE(parseIceServers(Value(ValueList{})).empty());
  const auto servers = parseIceServers(parseJson(
      R"([{"urls": ["stun:a"]}, {"urls": ["turn:b"], "username": "u", "credential": "c"}])"));
  // Fatal, so that the indexing below cannot run past a shorter list.
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0], IceServer({"stun:a"}));
  EXPECT_EQ(servers[1], IceServer({"turn:b"}, "u", "c"));
}

// The nine servers are valid one by one, which isolates the count rule. The last row shows that an
// item's own error passes through parseIceServers unchanged.
TEST(ParseIceServers, RejectsBrokenLists) {
  const struct {
    const char* name;
    Value list;
    ExpectedError error;
  } cases[] = {
      {"not a list", Value("stun:a"), {"iceServers must be an array", Value("stun:a")}},
      {"nine servers",
       Value(ValueList(9, Value(ValueMap{{"urls", ValueList{Value("stun:a")}}}))),
       {"iceServers exceeds the maximum item count", Value(9)}},
      {"item not an object",
       Value(ValueList{Value(1)}),
       {"iceServers[] must be an object", Value(1)}},
      {"broken item",
       Value(ValueList{Value(ValueMap{{"urls", ValueList{}}})}),
       {"At least one ICE URL is required"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectError(formatErrorOf([&] { parseIceServers(c.list); }), c.error);
  }
}

}  // namespace
}  // namespace orvane::protocol
