/*
 * Checks URL parsing, header lookup, the body cap and cancellation tokens without a network. The
 * response and token tests create a FakeLoop first, and resultOf() turns a future into its value
 * or its thrown error, which lets failed reads be tested with EXPECT_THROW.
 */
#include "platform/http_types.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"

namespace orvane::platform {
namespace {

TEST(HttpUrl, KeepsTheTargetAsWritten) {
  // Escapes stay encoded in path and query, while "#frag" is cut off; port 443 comes from the
  // scheme, so hostHeader() leaves it out.
  const auto url = HttpUrl::parse("https://api.example.com/v1/pairings/a%2Fb?x=%20#frag");
  EXPECT_TRUE(url.secure);
  EXPECT_EQ(url.host, "api.example.com");
  EXPECT_EQ(url.port, 443);
  EXPECT_EQ(url.target, "/v1/pairings/a%2Fb?x=%20");
  EXPECT_EQ(url.hostHeader(), "api.example.com");
  // Dot segments and doubled slashes are not touched either.
  EXPECT_EQ(HttpUrl::parse("http://h//a/../b/./c").target, "//a/../b/./c");
}

TEST(HttpUrl, ReadsPortsHostsAndDefaults) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    const char* target;
    const char* hostHeader;
  };
  // The rows pin a written port, an upper-case scheme with the host's case kept, a bracketed IPv6
  // host, and a query without a path, where "/" is put before the "?".
  const Case cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1", 8080, "/", "127.0.0.1:8080"},
      {"HTTP://Example.com", "Example.com", 80, "/", "Example.com"},
      {"wss://[::1]:9443/socket", "::1", 9443, "/socket", "[::1]:9443"},
      {"ws://h?q=1", "h", 80, "/?q=1", "h"},
  };
  for (const auto& c : cases) {
    const auto url = HttpUrl::parse(c.url);
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.target, c.target) << c.url;
    EXPECT_EQ(url.hostHeader(), c.hostHeader) << c.url;
  }
}

TEST(HttpUrl, RefusesWhatCannotBeSent) {
  for (const char* bad : {"ftp://h/", "/relative", "https://user@h/", "https://:80/", "https://h:0/",
                          "https://h:65536/", "https://h:8x/", "https://h/a b", "https://[::1/"}) {
    EXPECT_THROW(HttpUrl::parse(bad), ArgumentError) << bad;
  }
}

TEST(HttpHeaders, LookupIgnoresCaseAndKeepsEveryValue) {
  const HttpHeaders headers = {{"Set-Cookie", "a"}, {"x", "1"}, {"set-cookie", "b"}};
  EXPECT_EQ(headerValues(headers, "SET-COOKIE"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(hasHeader(headers, "X"));
  EXPECT_FALSE(hasHeader(headers, "y"));
}

TEST(HttpResponse, CapsTheBodyDeclaredOrRead) {
  FakeLoop loop;
  auto exact = HttpResponse::withBody({200, "OK", {}, std::nullopt}, Bytes(10, 1));
  // Ten bytes under a cap of 10 pass because the check is strictly greater; the next read fails
  // since the body is already taken.
  EXPECT_EQ(loop.resultOf(exact->readBody(10)).size(), 10u);
  EXPECT_THROW(loop.resultOf(exact->readBody(10)), StateError);

  auto tooLong = HttpResponse::withBody({200, "OK", {}, std::nullopt}, Bytes(11, 1));
  EXPECT_THROW(loop.resultOf(tooLong->readBody(10)), HttpBodyTooLargeException);

  // With a declared length of 11 the refusal has to come before the reader runs, which the flag
  // proves.
  bool readerCalled = false;
  HttpResponse declared({200, "OK", {}, 11}, [&](std::size_t) {
    readerCalled = true;
    return makeReadyFuture(Bytes{});
  });
  EXPECT_THROW(loop.resultOf(declared.readBody(10)), HttpBodyTooLargeException);
  EXPECT_FALSE(readerCalled);
}

TEST(CancellationToken, RunsEachCallbackOnceAndLateOnesAtOnce) {
  FakeLoop loop;
  CancellationToken token;
  std::vector<int> calls;
  token.onCancel([&] { calls.push_back(1); });
  const auto removed = token.onCancel([&] { calls.push_back(2); });
  token.onCancel([&] { calls.push_back(3); });
  token.remove(removed);
  CancellationToken copy = token;
  copy.cancel();
  token.cancel();
  EXPECT_TRUE(token.isCancelled());
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
  // Registering after the cancel runs the callback at once and returns 0 in place of an id for
  // remove().
  EXPECT_EQ(token.onCancel([&] { calls.push_back(4); }), 0u);
  EXPECT_EQ(calls, (std::vector<int>{1, 3, 4}));
}

}  // namespace
}  // namespace orvane::platform
