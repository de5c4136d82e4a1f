/*
 * Checks how "authenticate" and "cancel" arguments and callback URLs are read, with input built
 * from one known good set. goodArguments gives four values that agree with each other, and with
 * replaces a single one of them, so a refused row points at the rule it breaks. The URL tests call
 * validatedWebUrl directly, while the callback table first reads a good request and then holds
 * each URL against it. Rows carry a label that is printed when their check fails.
 */
#include "native/shell/web_sign_in/sign_in_request.h"

#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

// 43 characters is the one length isToken43 accepts; the tables use 42 and 44 to probe both sides
// of it.
const std::string kState(43, 'S');
const std::string kOperation = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Upper-case hexadecimal on purpose: isUuidText takes either case, and kOperation covers the
// lower-case form.
const std::string kChallenge = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
// 40 + 3 characters make 43, and the tail brings in "-" and "_", the two characters of the
// alphabet that are neither letters nor digits.
const std::string kReceipt = std::string(40, 'r') + "-_9";

// The origin is a parameter so that a test can move the page to another host or port while the
// path stays right.
std::string authorizeUrl(const std::string& origin, const std::string& query) {
  return origin + "/v1/auth/apple/web/authorize?" + query;
}

std::string goodQuery() { return "challengeId=" + kChallenge + "&state=" + kState; }

// The values depend on each other: the page lies on serverOrigin, and the state in its query
// equals the state argument. A test that changes one side alone makes a mismatch.
ValueMap goodArguments() {
  return ValueMap{{"operationId", Value(kOperation)},
                  {"authorizationUrl", Value(authorizeUrl("https://id.example.test", goodQuery()))},
                  {"serverOrigin", Value("https://id.example.test")},
                  {"state", Value(kState)}};
}

// Works on a fresh copy of the good arguments, so no row sees another row's change.
Value with(std::string key, Value value) {
  ValueMap map = goodArguments();
  map.set(std::move(key), std::move(value));
  return Value(map);
}

TEST(SignInRequest, AcceptsAWellFormedRequest) {
  auto request = readSignInRequest(Value(goodArguments()));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->operationId, kOperation);
  EXPECT_EQ(request->state, kState);
  // The text must come back byte for byte, with the challenge still in upper case, since nothing
  // is normalised.
  EXPECT_EQ(request->authorizationUrl.text, authorizeUrl("https://id.example.test", goodQuery()));
}

// Input that differs from the good set but still has to pass: a 43-character token instead of a
// UUID as operation id, the two query items swapped, and an explicit port.
TEST(SignInRequest, AcceptedVariants) {
  struct Case {
    const char* what;
    Value arguments;
  };
  std::string portOrigin = "https://id.example.test:8443";
  std::vector<Case> cases{
      {"token operation id", with("operationId", Value(std::string(43, 'a')))},
      {"query in the other order",
       with("authorizationUrl",
            Value(authorizeUrl("https://id.example.test", "state=" + kState + "&challengeId=" + kChallenge)))},
      {"origin and page with the same port",
       [&] {
         // The port has to change in the origin and the page together, which with cannot do
         // because it replaces one key; hence the map built in place.
         ValueMap map = goodArguments();
         map.set("serverOrigin", Value(portOrigin));
         map.set("authorizationUrl", Value(authorizeUrl(portOrigin, goodQuery())));
         return Value(map);
       }()},
  };
  for (const auto& c : cases) EXPECT_TRUE(readSignInRequest(c.arguments)) << c.what;
}

// Each row departs from the good arguments in one respect and must give no request at all.
TEST(SignInRequest, RefusedRequests) {
  struct Case {
    const char* what;
    Value arguments;
  };
  const std::string origin = "https://id.example.test";
  // An unknown key is enough for a refusal, even when the four known ones are good.
  ValueMap fifth = goodArguments();
  fifth.set("extra", Value("x"));
  ValueMap missing = goodArguments();
  missing.remove("operationId");
  // Some rows look equivalent and must still fail, because texts are compared as written. Port 443
  // is the https default, yet a page that spells it out does not match an origin without it.
  // "authoriz%65" decodes to the right path. The percent-escaped state is 42 times "S" followed by
  // "%53", which would decode to kState, but exactQueryItems refuses a query that contains "%".
  std::vector<Case> cases{
      {"not a map", Value("x")},
      {"a fifth key", Value(fifth)},
      {"no operation id", Value(missing)},
      {"operation id of 42", with("operationId", Value(std::string(42, 'a')))},
      {"operation id not a string", with("operationId", Value(7))},
      {"state of 42", with("state", Value(std::string(42, 'S')))},
      {"state of 44", with("state", Value(std::string(44, 'S')))},
      {"state with an equals sign", with("state", Value(std::string(42, 'S') + "="))},
      {"origin with trailing slash", with("serverOrigin", Value(origin + "/"))},
      {"origin with a path", with("serverOrigin", Value(origin + "/x"))},
      {"origin with a query", with("serverOrigin", Value(origin + "?a=b"))},
      {"origin with a fragment", with("serverOrigin", Value(origin + "#"))},
      {"origin with user information", with("serverOrigin", Value("https://u:p@id.example.test"))},
      {"plain http origin", with("serverOrigin", Value("http://id.example.test"))},
      {"origin with port zero", with("serverOrigin", Value(origin + ":0"))},
      {"page on another host", with("authorizationUrl", Value(authorizeUrl("https://other.test", goodQuery())))},
      {"page with a port the origin lacks",
       with("authorizationUrl", Value(authorizeUrl(origin + ":443", goodQuery())))},
      {"page on another path",
       with("authorizationUrl", Value(origin + "/v1/auth/apple/web/authorize/?" + goodQuery()))},
      {"page with an escaped path",
       with("authorizationUrl", Value(origin + "/v1/auth/apple/web/authoriz%65?" + goodQuery()))},
      {"third parameter", with("authorizationUrl", Value(authorizeUrl(origin, goodQuery() + "&x=1")))},
      {"repeated state", with("authorizationUrl", Value(authorizeUrl(origin, goodQuery() + "&state=" + kState)))},
      {"percent-escaped value",
       with("authorizationUrl",
            Value(authorizeUrl(origin, "challengeId=" + kChallenge + "&state=" + kState.substr(1) + "%53")))},
      {"challenge not a UUID",
       with("authorizationUrl", Value(authorizeUrl(origin, "challengeId=abc&state=" + kState)))},
      {"state differs from the argument",
       with("authorizationUrl",
            Value(authorizeUrl(origin, "challengeId=" + kChallenge + "&state=" + std::string(43, 'T'))))},
      {"page with a fragment", with("authorizationUrl", Value(authorizeUrl(origin, goodQuery()) + "#"))},
  };
  for (const auto& c : cases) EXPECT_FALSE(readSignInRequest(c.arguments)) << c.what;
}

// The limit is inclusive: 2048 bytes pass and one more is refused.
TEST(SignInRequest, UrlLengthLimitIsInUtf8Bytes) {
  std::string base = "https://id.example.test/";
  // The base is 24 bytes long, so 2024 letters bring the text to exactly 2048.
  std::string exact = base + std::string(kMaxWebUrlBytes - base.size(), 'a');
  EXPECT_TRUE(validatedWebUrl(exact));
  EXPECT_FALSE(validatedWebUrl(exact + "a"));
  // Two bytes per character: 1024 of them fill the limit less the prefix.
  std::string wide = base;
  while (wide.size() + 2 <= kMaxWebUrlBytes + 1) wide += "\xC3\xA9";
  EXPECT_FALSE(validatedWebUrl(wide));
}

// A cancel id needs no token or UUID shape, as "op" passes; it does have to be a string and the
// only key in the map.
TEST(SignInRequest, CancelArguments) {
  EXPECT_EQ(readCancelOperationId(Value(ValueMap{{"operationId", Value("op")}})), "op");
  EXPECT_FALSE(readCancelOperationId(Value()));
  EXPECT_FALSE(readCancelOperationId(Value(ValueMap{{"operationId", Value(1)}})));
  EXPECT_FALSE(readCancelOperationId(Value(ValueMap{{"operationId", Value("op")}, {"x", Value("y")}})));
}

// Both outcomes of a callback are covered, the receipt and the failures. A matching state alone is
// not enough: scheme, host, path and the set of query items must be right too.
TEST(SignInCallback, Outcomes) {
  // The optional is dereferenced unchecked, so goodArguments has to stay acceptable for this test
  // to mean anything.
  SignInRequest request = *readSignInRequest(Value(goodArguments()));
  const std::string base = "orvane-auth://apple/callback?";
  struct Case {
    const char* what;
    std::string url;
    SignInOutcome expected;
  };
  // The wrong-state rows show that state is checked before an error is believed: "error=cancelled"
  // with another state gives invalidCallback, not cancelled. A receipt beside an error makes three
  // items where two are expected, so neither of them counts.
  std::vector<Case> cases{
      {"receipt", base + "receipt=" + kReceipt + "&state=" + kState, SignInReceipt{kReceipt, kState}},
      {"receipt, other order", base + "state=" + kState + "&receipt=" + kReceipt, SignInReceipt{kReceipt, kState}},
      {"user cancelled", base + "error=cancelled&state=" + kState, SignInFailure::cancelled},
      {"provider failed", base + "error=provider_failed&state=" + kState, SignInFailure::failed},
      {"unknown error", base + "error=other&state=" + kState, SignInFailure::invalidCallback},
      {"cancelled with a wrong state", base + "error=cancelled&state=" + std::string(43, 'T'),
       SignInFailure::invalidCallback},
      {"receipt with a wrong state", base + "receipt=" + kReceipt + "&state=" + std::string(43, 'T'),
       SignInFailure::invalidCallback},
      {"short receipt", base + "receipt=abc&state=" + kState, SignInFailure::invalidCallback},
      {"receipt and error together", base + "receipt=" + kReceipt + "&error=cancelled&state=" + kState,
       SignInFailure::invalidCallback},
      {"with a port", "orvane-auth://apple:1/callback?error=cancelled&state=" + kState, SignInFailure::invalidCallback},
      {"capital host", "orvane-auth://Apple/callback?error=cancelled&state=" + kState, SignInFailure::invalidCallback},
      {"other scheme", "https://apple/callback?error=cancelled&state=" + kState, SignInFailure::invalidCallback},
      {"other path", "orvane-auth://apple/callback/?error=cancelled&state=" + kState, SignInFailure::invalidCallback},
      {"fragment", base + "error=cancelled&state=" + kState + "#", SignInFailure::invalidCallback},
      {"no query", "orvane-auth://apple/callback", SignInFailure::invalidCallback},
      {"not a URL", "not a url", SignInFailure::invalidCallback},
  };
  // The comparison covers which kind of outcome it is as well as its value, so a receipt never
  // equals a failure.
  for (const auto& c : cases) EXPECT_EQ(readSignInCallback(c.url, request), c.expected) << c.what;
}

}  // namespace
}  // namespace orvane::shell
