/*
 * Runs the control-plane client through a Beast HTTP client against a scripted local server, so
 * that header order, redirects, body limits and refused connections are checked from the receiving
 * end. The fixture gives each test one loop, one TLS server and one device identity, and client()
 * builds a client that trusts that server's CA. Tests set the server's handler, run the loop until
 * the future settles, and then read the recorded requests or the connection count. Expected
 * failures come back as typed values, so their status and message can be compared.
 */
#include <gtest/gtest.h>

#include "core/async/asio_loop.h"
#include "core/base64.h"
#include "core/json.h"
#include "platform/testing/asio_test_support.h"
#include "platform/testing/https_test_server.h"
#include "session/control_plane/control_plane_client.h"
#include "session/control_plane/control_plane_exception.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using platform::testing::HttpsTestServer;
using platform::testing::RecordedRequest;
using platform::testing::ScriptedResponse;

constexpr const char* kSeed = "ed25519-v1:nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";
const std::string kStatusBody =
    R"({"pairingId": "pair/1", "role": "host", "phase": "confirmed", "expiresAtMs": 99})";

// The slash in the id is deliberate: it has to reach the server as the one path segment pair%2F1,
// where an unescaped id would split into two.
PairingCredential pairing() {
  return PairingCredential::fromJson(
      parseJson(R"({"pairingId": "pair/1", "accessToken": "pair-token", "role": "host",
          "phase": "confirmed", "expiresAtMs": 99})")
          .asMap());
}

// An absent header and an empty one both give "", and a repeated header gives its first value.
std::string headerValue(const platform::HttpHeaders& headers, std::string_view name) {
  const auto values = platform::headerValues(headers, name);
  return values.empty() ? std::string() : values.front();
}

class ControlPlaneClientIntegrationTest : public ::testing::Test {
 protected:
  AsioLoop loop;
  HttpsTestServer server{HttpsTestServer::Mode::tls};
  // Members initialise in declaration order, and this one runs the loop, so it has to stay below
  // loop.
  DeviceIdentity identity = loop.runUntilComplete(DeviceIdentity::fromEncodedPrivateKey(kSeed));

  // The same origin serves as base and account base, so the account token passes the origin check
  // and a test sees only the transport rules.
  std::shared_ptr<ControlPlaneClient> client(const std::string& origin) {
    return ControlPlaneClient::create(
        origin, [] { return makeReadyFuture(std::string("account-token")); }, identity, origin,
        platform::BeastHttpClient::create({{server.certificates().caPem}, false}));
  }

  // Returns a copy of the error, so the caller can use it after the handler has ended. An error of
  // another type is reported and rethrown, which ends the test.
  template <typename E, typename T>
  E failureOf(const Future<T>& future) {
    const auto error = platform::testing::runUntilFailed(loop, future);
    try {
      // Rethrowing a null exception_ptr is undefined, so a missing error falls through to the
      // failure below.
      if (error) std::rethrow_exception(error);
    } catch (const E& expected) {
      return expected;
    } catch (const std::exception& other) {
      ADD_FAILURE() << "unexpected error: " << other.what();
      throw;
    }
    ADD_FAILURE() << "no failure";
    throw std::logic_error("no failure");
  }
};

TEST_F(ControlPlaneClientIntegrationTest, TheServerSeesOrderedHeadersAndASignatureOverTheSentPath) {
  server.setHandler(
      [](const RecordedRequest&) { return ScriptedResponse::text(200, "OK", kStatusBody); });
  loop.runUntilComplete(client(server.origin())->confirmPairing("mac-1", pairing()));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.target, "/v1/pairings/pair%2F1/confirm");
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.name);
  // Host and Content-Length come from the HTTP layer; the eight names between them are the
  // client's own, in its order. The comparison is exact, so a new, renamed or moved header fails
  // here.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Host", "X-Orvane-Request-Id", "x-pellidor-public-key",
                       "x-pellidor-timestamp", "x-pellidor-nonce", "x-pellidor-signature",
                       "authorization", "x-pellidor-device", "content-type", "Content-Length"}));
  EXPECT_EQ(request.body, "{}");

  // The signed text is rebuilt from what the server received. A signature made over the unescaped
  // path pair/1 would not verify against the target pair%2F1.
  const auto text =
      httpSigningText(request.method, request.target,
                      std::stoll(headerValue(request.headers, "x-pellidor-timestamp")),
                      headerValue(request.headers, "x-pellidor-nonce"),
                      headerValue(request.headers, "x-pellidor-public-key"), request.body);
  const auto key = base64UrlDecode(headerValue(request.headers, "x-pellidor-public-key"));
  const auto signature = base64UrlDecode(headerValue(request.headers, "x-pellidor-signature"));
  ASSERT_TRUE(key && signature);
  EXPECT_TRUE(platform::ed25519Verify(*key, platform::bytesOf(text), *signature));
}

TEST_F(ControlPlaneClientIntegrationTest, ARedirectIsARefusalAndIsNotFollowed) {
  server.setHandler([](const RecordedRequest& request) {
    // Other paths get a valid 200 answer, so a client that followed the redirect would succeed and
    // the expected refusal would be missing.
    if (request.target != "/v1/pairings/pair%2F1")
      return ScriptedResponse::text(200, "OK", kStatusBody);
    auto response = ScriptedResponse::text(302, "Found", "");
    response.headers = {{"Location", "/v1/elsewhere"}};
    return response;
  });
  const auto refusal =
      failureOf<ControlPlaneException>(client(server.origin())->getPairing("m", pairing()));
  EXPECT_EQ(refusal.statusCode(), 302);
  // The body is empty, so the reason phrase becomes the error text.
  EXPECT_EQ(refusal.error(), "Found");
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(ControlPlaneClientIntegrationTest, BoundsTheAnswerTo64KiBDeclaredOrStreamed) {
  // Trailing spaces are legal in JSON, so the padded body still parses. It is exactly 65536 bytes,
  // the largest accepted size, and one more space makes 65537.
  const auto padded = kStatusBody + std::string(65536 - kStatusBody.size(), ' ');
  const struct {
    const char* name;
    std::string body;
    bool chunked;
    bool accepted;
  } cases[] = {
      {"declared 65537", padded + " ", false, false},
      {"streamed 65537", padded + " ", true, false},
      {"streamed 65536", padded, true, true},
      {"declared 65536", padded, false, true},
  };
  for (const auto& c : cases) {
    server.setHandler([&c](const RecordedRequest&) {
      auto response = ScriptedResponse::text(200, "OK", c.body);
      // A chunked answer declares no length, so the limit has to be applied while reading. In
      // pieces of 4096 bytes, 65536 takes 16 pieces and the 65537th byte arrives in a 17th.
      response.chunked = c.chunked;
      response.pieceSize = c.chunked ? 4096 : 0;
      return response;
    });
    const auto status = client(server.origin())->getPairing("m", pairing());
    if (c.accepted) {
      EXPECT_EQ(loop.runUntilComplete(status).pairingId(), "pair/1") << c.name;
    } else {
      EXPECT_EQ(failureOf<ProtocolFormatException>(status).message(),
                "Control plane response exceeds 64 KiB")
          << c.name;
    }
  }
}

TEST_F(ControlPlaneClientIntegrationTest, KeepsTheServersRetryDelay) {
  // A date is measured from the server's own Date header: 08:50:37 less 08:49:37 is 60 s, whatever
  // the local clock says. A fraction such as 1.5 gives no delay, yet the refusal keeps its other
  // fields.
  const struct {
    platform::HttpHeaders headers;
    std::optional<std::chrono::microseconds> delay;
  } cases[] = {
      {{{"Retry-After", "120"}}, 120s},
      {{{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"Retry-After", "Sun, 06 Nov 1994 08:50:37 GMT"}},
       60s},
      {{{"Retry-After", "1.5"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    server.setHandler([&c](const RecordedRequest&) {
      auto response = ScriptedResponse::text(429, "Too Many Requests",
                                             R"({"error": "Slow down", "code": "rate_limited"})");
      response.headers = c.headers;
      return response;
    });
    const auto refusal =
        failureOf<ControlPlaneException>(client(server.origin())->getPairing("m", pairing()));
    EXPECT_EQ(refusal.statusCode(), 429);
    EXPECT_EQ(refusal.error(), "Slow down");
    EXPECT_EQ(refusal.code(), "rate_limited");
    EXPECT_EQ(refusal.retryAfter(), c.delay);
  }
}

TEST_F(ControlPlaneClientIntegrationTest,
       AClearTextOriginIsRefusedBeforeAnyConnectionUnlessLoopback) {
  // The fixture's server speaks TLS, so the clear-text case needs a second one.
  HttpsTestServer plain{HttpsTestServer::Mode::plain};
  plain.setHandler(
      [](const RecordedRequest&) { return ScriptedResponse::text(200, "OK", kStatusBody); });
  EXPECT_EQ(loop.runUntilComplete(client(plain.origin())->getPairing("m", pairing())).pairingId(),
            "pair/1");
  EXPECT_EQ(plain.connectionCount(), 1);

  // A private address outside the loopback range. The two calls fail with different messages
  // because createRoom sends the account token while getPairing sends the pairing token with the
  // device header.
  const auto remote = "http://10.255.255.1:" + std::to_string(plain.port());
  EXPECT_EQ(failureOf<StateError>(client(remote)->createRoom("m", "n")).message(),
            "Account authentication requires HTTPS or a loopback server");
  EXPECT_EQ(failureOf<StateError>(client(remote)->getPairing("m", pairing())).message(),
            "Device authentication requires HTTPS or a loopback server");
}

}  // namespace
}  // namespace orvane::session
