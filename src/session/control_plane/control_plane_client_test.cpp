/*
 * Checks how the client builds requests and reads answers, using a fake loop and a fake HTTP
 * client, so no socket is opened and time moves only when a test moves it. A test scripts the
 * answer, calls the client, runs the loop, and then inspects the result and the recorded requests.
 * The clients built in one test share the fixture's HTTP client, token counter and account token.
 * The last test calls retryAfterDelay directly with a fixed current time.
 */
#include "session/control_plane/control_plane_client.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/base64.h"
#include "platform/fake/fake_http_client.h"
#include "session/control_plane/control_plane_exception.h"
#include "session/testing/session_test_support.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using platform::HttpHeaders;
using platform::testing::FakeHttpClient;
using testing::failureOf;
using testing::jsonObject;

constexpr const char* kSeed = "ed25519-v1:nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";

const char* kStatusBody = R"({"pairingId": "pair/1", "role": "host", "phase": "confirmed",
    "expiresAtMs": 99})";

// The id is pasted into the JSON unescaped, so it must not hold a quote or a backslash. The slash
// in the default makes the path encoding visible.
PairingCredential pairing(const char* id = "pair/1") {
  return PairingCredential::fromJson(jsonObject(std::string(R"({"pairingId": ")") + id +
                                                R"(", "accessToken": "pair-token", "role": "host",
      "phase": "confirmed", "expiresAtMs": 99})"));
}

// Gives "" for an absent header as well as an empty one; tests that need to prove absence use
// hasHeader.
std::string headerValue(const HttpHeaders& headers, std::string_view name) {
  const auto values = platform::headerValues(headers, name);
  return values.empty() ? std::string() : values.front();
}

class ControlPlaneClientTest : public ::testing::Test {
 protected:
  FakeLoop loop;
  std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
  // Needs a constructed loop, so it must stay declared after loop.
  DeviceIdentity identity = loop.resultOf(DeviceIdentity::fromEncodedPrivateKey(kSeed));
  int tokenCalls = 0;
  std::string accountToken = "account-token";

  // The two defaults share an origin but not a path. The account token is therefore allowed, and
  // /app must not show up in request URLs.
  std::shared_ptr<ControlPlaneClient> client(
      const std::string& base = "https://control.example.org",
      const std::string& accountBase = "https://control.example.org/app") {
    return ControlPlaneClient::create(
        base,
        [this] {
          // Runs when the client asks for a token, not when it is built, so a test can change
          // accountToken beforehand and count the calls. The captured this means a client must not
          // ask for a token after the fixture is gone.
          ++tokenCalls;
          return makeReadyFuture(accountToken);
        },
        identity, accountBase, http);
  }

  // The request has already started when its future is passed in; running the loop lets it finish,
  // so failureOf can read the outcome.
  template <typename T>
  Future<T> settled(Future<T> future) {
    loop.runUntilIdle();
    return future;
  }

  void respond(int status, std::string reason, HttpHeaders headers, std::string body) {
    http->respondWith(status, std::move(reason), std::move(headers), std::move(body));
  }

  // Success or an error of another type is recorded as a failure, and a refusal with status 0 is
  // returned so that the rest of the test still runs.
  ControlPlaneException refusalOf(const Future<PairingStatus>& future) {
    loop.runUntilIdle();
    try {
      future.get();
    } catch (const ControlPlaneException& error) {
      return error;
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    ADD_FAILURE() << "no refusal";
    return ControlPlaneException(0, "", std::nullopt, std::nullopt);
  }
};

TEST_F(ControlPlaneClientTest, SendsSignedHeadersInOrderOverTheEncodedPath) {
  // The clock counts microseconds and the header milliseconds: 1700000000123456 is sent, and
  // signed, as 1700000000123.
  loop.setUtcNowMicroseconds(1700000000123456);
  respond(200, "OK", {}, kStatusBody);
  const auto status = loop.resultOf(client()->confirmPairing("mac-1", pairing()));
  EXPECT_EQ(status.pairingId(), "pair/1");

  ASSERT_EQ(http->requests().size(), 1u);
  const auto& request = http->requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://control.example.org/v1/pairings/pair%2F1/confirm");
  // Confirming has no arguments but still posts an empty object, and the signature covers those
  // two characters.
  EXPECT_EQ(request.body, "{}");
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.name);
  // Host and Content-Length are missing because this list is what the client hands over, before an
  // HTTP layer adds its own.
  EXPECT_EQ(names, (std::vector<std::string>{"X-Orvane-Request-Id", "x-pellidor-public-key",
                                             "x-pellidor-timestamp", "x-pellidor-nonce",
                                             "x-pellidor-signature", "authorization",
                                             "x-pellidor-device", "content-type"}));
  EXPECT_EQ(headerValue(request.headers, "authorization"), "Bearer pair-token");
  EXPECT_EQ(headerValue(request.headers, "x-pellidor-device"), "mac-1");
  EXPECT_EQ(headerValue(request.headers, "x-pellidor-timestamp"), "1700000000123");
  EXPECT_EQ(headerValue(request.headers, "content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(tokenCalls, 0) << "a pairing request never asks for the account token";

  // Only the path is signed, without scheme or host. The nonce is read back from the request
  // because the test does not choose it.
  const auto text =
      httpSigningText("POST", "/v1/pairings/pair%2F1/confirm", 1700000000123,
                      headerValue(request.headers, "x-pellidor-nonce"), identity.publicKey(), "{}");
  const auto signature = base64UrlDecode(headerValue(request.headers, "x-pellidor-signature"));
  ASSERT_TRUE(signature.has_value());
  const auto key = base64UrlDecode(identity.publicKey());
  EXPECT_TRUE(platform::ed25519Verify(*key, platform::bytesOf(text), *signature));
}

TEST_F(ControlPlaneClientTest, AGetCarriesNoBodyAndNoContentType) {
  respond(200, "OK", {}, kStatusBody);
  loop.resultOf(client()->getPairing("mac-1", pairing()));
  const auto& request = http->requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.body, "");
  // Without a body the content type is left out altogether, not sent empty.
  EXPECT_FALSE(platform::hasHeader(request.headers, "content-type"));
}

TEST_F(ControlPlaneClientTest, CreateRoomSendsTheAccountBearerAndNoDeviceHeader) {
  respond(200, "OK", {}, R"({"sessionId": "s", "roomId": "r", "pairingCode": "c",
      "webSocketUrl": "wss://signal.example.org/r", "accessToken": "t", "expiresAtMs": 10,
      "webSocketAuth": "headers-v1"})");
  const auto ticket = loop.resultOf(client()->createRoom("mac-1", "Studio"));
  EXPECT_EQ(ticket.roomId(), "r");
  const auto& request = http->requests()[0];
  EXPECT_EQ(headerValue(request.headers, "authorization"), "Bearer account-token");
  // The account acts through its bearer alone; the device header goes with pairing and ticket
  // tokens. The device id travels in the body here.
  EXPECT_FALSE(platform::hasHeader(request.headers, "x-pellidor-device"));
  // Comparing parsed values keeps the check independent of JSON spacing, while a missing or extra
  // field still fails it.
  EXPECT_EQ(Value(jsonObject(request.body)),
            Value(ValueMap{{"deviceId", "mac-1"},
                           {"deviceName", "Studio"},
                           {"devicePublicKey", identity.publicKey()},
                           {"sessionModel", "account-v1"}}));
  EXPECT_EQ(tokenCalls, 1);
}

TEST_F(ControlPlaneClientTest, RefusesToSendCredentialsInClearToARemoteHost) {
  auto remote = client("http://control.example.org", "http://control.example.org");
  EXPECT_EQ(failureOf<StateError>(settled(remote->createRoom("m", "n"))),
            "Account authentication requires HTTPS or a loopback server");
  EXPECT_EQ(failureOf<StateError>(settled(remote->getPairing("m", pairing()))),
            "Device authentication requires HTTPS or a loopback server");
  EXPECT_TRUE(http->requests().empty());
  // The address is checked before the token provider is called, so a refused address does not even
  // cause a token to be fetched.
  EXPECT_EQ(tokenCalls, 0);

  // Both addresses are https, but the hosts differ. The account token may go only to the origin of
  // the account address, so encryption alone is not enough.
  auto elsewhere = client("https://control.example.org", "https://account.example.org");
  EXPECT_EQ(failureOf<StateError>(settled(elsewhere->createRoom("m", "n"))),
            "Account authentication is not allowed for this control server");
  EXPECT_TRUE(http->requests().empty());

  respond(200, "OK", {}, kStatusBody);
  auto loopback = client("http://127.0.0.1:8080", "http://127.0.0.1:8080");
  loop.resultOf(loopback->getPairing("m", pairing()));
  // The refused calls above recorded nothing, so this is the test's first request.
  EXPECT_EQ(http->requests().size(), 1u);
}

TEST_F(ControlPlaneClientTest, RefusesAnEmptyOrOversizedAccountToken) {
  // 16385 is one more than kMaxAccountTokenLength. Both tokens are refused after the provider has
  // answered but before a request is made.
  for (const auto& token : {std::string(), std::string(16385, 'a')}) {
    accountToken = token;
    EXPECT_EQ(failureOf<StateError>(settled(client()->createRoom("m", "n"))),
              "Account authentication returned an invalid token");
  }
  EXPECT_TRUE(http->requests().empty());
}

TEST_F(ControlPlaneClientTest, TurnsRefusalsIntoControlPlaneExceptions) {
  respond(500, "Internal Server Error", {}, R"({"error": "Database unavailable"})");
  auto refusal = refusalOf(client()->getPairing("m", pairing()));
  EXPECT_EQ(refusal.statusCode(), 500);
  EXPECT_EQ(refusal.error(), "Database unavailable");
  // A body without a code leaves it unset, and toString then prints the status alone in the
  // brackets.
  EXPECT_FALSE(refusal.code().has_value());
  EXPECT_EQ(refusal.toString(), "ControlPlaneException(500): Database unavailable");

  // An error that is not a string is turned into text, so the number 42 reads as "42" and the code
  // beside it is kept.
  respond(409, "Conflict", {}, R"({"error": 42, "code": "pairing_ended"})");
  refusal = refusalOf(client()->getPairing("m", pairing()));
  EXPECT_EQ(refusal.error(), "42");
  EXPECT_EQ(refusal.toString(), "ControlPlaneException(409, pairing_ended): 42");

  // A body that is not JSON must not hide the status: the refusal falls back to the reason phrase.
  respond(503, "Service Unavailable", {}, "<html>down</html>");
  EXPECT_EQ(refusalOf(client()->getPairing("m", pairing())).error(), "Service Unavailable");

  respond(302, "Found", {{"Location", "https://elsewhere.example.org/"}}, "");
  // The fake client still holds the three requests made above, so the check is on the difference:
  // one more request means that the redirect was not followed.
  const auto before = http->requests().size();
  EXPECT_EQ(refusalOf(client()->getPairing("m", pairing())).statusCode(), 302);
  EXPECT_EQ(http->requests().size(), before + 1);
}

TEST_F(ControlPlaneClientTest, RefusesAnswersThatAreNotObjectsOrTooLarge) {
  // An empty body, a JSON array and invalid JSON all end in the same error, so callers have one
  // case to handle.
  for (const auto* body : {"", "[1]", "not json"}) {
    respond(200, "OK", {}, body);
    EXPECT_EQ(failureOf<ProtocolFormatException>(settled(client()->getPairing("m", pairing()))),
              "Control plane response must be an object");
  }
  // These spaces are not an object either; getting the size message shows that the limit is
  // checked before parsing.
  respond(200, "OK", {}, std::string(65537, ' '));
  EXPECT_EQ(failureOf<ProtocolFormatException>(settled(client()->getPairing("m", pairing()))),
            "Control plane response exceeds 64 KiB");
  // Padded to exactly 65536 bytes, which is still within the limit, and still valid JSON because
  // of the trailing spaces.
  respond(200, "OK", {},
          std::string(kStatusBody) + std::string(65536 - std::string(kStatusBody).size(), ' '));
  EXPECT_NO_THROW(loop.resultOf(client()->getPairing("m", pairing())));
}

TEST_F(ControlPlaneClientTest, ARequestThatOutlivesItsBudgetIsAborted) {
  // Keeps a copy of the options after the handler returns, so the cancellation state can be read
  // later.
  platform::HttpRequestOptions seen;
  // Is not completed during the test, so only the deadline can end the request.
  Completer<std::shared_ptr<platform::HttpResponse>> never;
  http->setHandler([&](const platform::HttpRequest&, const platform::HttpRequestOptions& options) {
    seen = options;
    return never.future();
  });
  const auto status = client()->getPairing("m", pairing());
  // One second short of kRequestTime nothing has happened yet; the next advance reaches exactly 20
  // s, and that is already too late.
  loop.advance(19s);
  EXPECT_FALSE(status.isDone());
  EXPECT_FALSE(seen.cancellation.isCancelled());
  loop.advance(1s);
  EXPECT_EQ(failureOf<TimeoutException>(status), "Control request deadline exceeded");
  // Failing the caller's future is not enough: the HTTP request must be cancelled too, or it would
  // keep running with nobody waiting for it.
  EXPECT_TRUE(seen.cancellation.isCancelled());
}

TEST_F(ControlPlaneClientTest, CloseClosesTheHttpClient) {
  auto plane = client();
  plane->close();
  EXPECT_TRUE(http->isClosed());
  // A later request fails with the HTTP client's own error, through the returned future and not as
  // an exception from getPairing.
  EXPECT_EQ(failureOf<StateError>(settled(plane->getPairing("m", pairing()))),
            "The HTTP client is closed");
}

TEST(RetryAfter, ReadsSecondsAndHttpDates) {
  // In microseconds, this is the moment 22:13:20 in the table's 2023 rows. Those rows have no Date
  // header, so they are measured from here: 22:13:20 gives 0 s and 22:13:30 gives 10 s.
  const std::int64_t now = 1'700'000'000'000'000;
  using Delay = std::optional<std::chrono::microseconds>;
  // Plain seconds may have spaces around them. 99999999999 is cut to 3153600000 s, which is 100
  // years of 365 days, while a number too long for 64 bits gives no delay. So do a sign, a
  // fraction, an empty value and a repeated header.
  const struct {
    // Dates are read in the three HTTP forms and measured from Date when it is present: 08:49:47
    // less 08:49:37 is 10 s. A moment already past gives 0 s, not a negative delay. An unreadable
    // Date gives no delay instead of falling back to the local clock, and an impossible day such
    // as 31 Feb is refused.
    HttpHeaders headers;
    Delay delay;
  } cases[] = {
      {{{"Retry-After", "120"}}, 120s},
      {{{"retry-after", " 7 "}}, 7s},
      {{{"retry-after", "99999999999"}}, std::chrono::seconds(3153600000)},
      {{{"retry-after", "99999999999999999999999"}}, std::nullopt},
      {{{"retry-after", "-5"}}, std::nullopt},
      {{{"retry-after", "1.5"}}, std::nullopt},
      {{{"retry-after", ""}}, std::nullopt},
      {{{"retry-after", "1"}, {"retry-after", "2"}}, std::nullopt},
      {{}, std::nullopt},
      {{{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"Retry-After", "Sun, 06 Nov 1994 08:50:37 GMT"}},
       60s},
      {{{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"Retry-After", "Sunday, 06-Nov-94 08:49:47 GMT"}},
       10s},
      {{{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"Retry-After", "Sun Nov  6 08:49:57 1994"}},
       20s},
      {{{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"Retry-After", "Sun, 06 Nov 1994 08:48:37 GMT"}},
       0s},
      {{{"Date", "yesterday"}, {"Retry-After", "Sun, 06 Nov 1994 08:48:37 GMT"}}, std::nullopt},
      {{{"Retry-After", "Tue, 14 Nov 2023 22:13:20 GMT"}}, 0s},
      {{{"Retry-After", "Tue, 14 Nov 2023 22:13:30 GMT"}}, 10s},
      {{{"Retry-After", "Tue, 31 Feb 2023 22:14:30 GMT"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The last header's value labels a failing row; back() on an empty list is undefined, hence
    // the check.
    EXPECT_EQ(retryAfterDelay(c.headers, now), c.delay)
        << (c.headers.empty() ? "" : c.headers.back().value);
  }
}

}  // namespace
}  // namespace orvane::session
