/*
 * Drives the real HTTP client against local test servers over loopback, in plain and TLS form. A
 * test scripts the server's answer with a handler, sends through the client, and runs the
 * fixture's loop until the future completes or fails. It then compares what the client returned
 * with what the server recorded. The failure cases pin down the exception type and often its
 * message, because the message tells which stage or which cause ended the request.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/async/asio_loop.h"
#include "platform/testing/asio_test_support.h"
#include "platform/http_client.h"
#include "platform/testing/https_test_server.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::HttpsTestServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs the loop until the future fails, then rethrows the stored error so that the catch clauses
// can sort it by type. An E gives its bare message. Another standard exception gives "unexpected
// error: " and its text, so a failed comparison prints what really happened, and a future that did
// not fail gives "no failure".
template <typename E, typename T>
std::string failureOf(AsioLoop& loop, const Future<T>& future) {
  const auto error = testing::runUntilFailed(loop, future);
  if (!error) return "no failure";
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return e.message();
  } catch (const std::exception& e) {
    return std::string("unexpected error: ") + e.what();
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Clients run on the current AsioLoop at the time of create(), so the loop has to exist before a
  // test makes one.
  AsioLoop loop;
  HttpsTestServer plain{HttpsTestServer::Mode::plain};
  HttpsTestServer tls{HttpsTestServer::Mode::tls};

  // Trusts the given server's own CA and, through the false flag, leaves the system store out. The
  // result of a TLS test then does not depend on the certificates installed on the machine.
  std::shared_ptr<BeastHttpClient> trustingClient(const HttpsTestServer& server) {
    return BeastHttpClient::create({{server.certificates().caPem}, false});
  }

  // Returns once the response head is there; the body is still unread, and a test that wants it
  // calls readBody and runs the loop again.
  std::shared_ptr<HttpResponse> send(HttpClient& client, HttpRequest request, HttpRequestOptions options = {}) {
    return loop.runUntilComplete(client.send(std::move(request), std::move(options)));
  }
};

TEST_F(HttpClientTest, SendsExactlyWhatItIsGivenOverPlainAndTls) {
  for (HttpsTestServer* server : {&plain, &tls}) {
    server->setHandler([](const RecordedRequest&) {
      ScriptedResponse response = ScriptedResponse::text(201, "Made It", "{\"ok\":true}");
      // The same name appears twice in different case with another header between, which shows
      // whether order, spelling and repeats survive.
      response.headers = {{"Set-Cookie", "a=1"}, {"X-Other", "x"}, {"set-cookie", "b=2"}};
      return response;
    });
    auto client = trustingClient(*server);
    auto response = send(*client, {"POST",
                                   server->origin() + "/v1/pairings/a%2Fb/confirm?x=%41",
                                   {{"X-Orvane-Request-Id", "r1"},
                                    {"x-pellidor-public-key", "k"},
                                    {"Accept", "a"},
                                    {"authorization", "Bearer t"},
                                    {"accept", "b"},
                                    {"content-type", "application/json; charset=utf-8"}},
                                   "{}"});
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/pairings/a%2Fb/confirm?x=%41");
    // The whole list is compared, so order and case count too. Host comes first and carries the
    // port, Accept and accept stay two separate entries, and Content-Length comes last with 2, the
    // size of "{}".
    const HttpHeaders expected = {{"Host", "127.0.0.1:" + std::to_string(server->port())},
                                  {"X-Orvane-Request-Id", "r1"},
                                  {"x-pellidor-public-key", "k"},
                                  {"Accept", "a"},
                                  {"authorization", "Bearer t"},
                                  {"accept", "b"},
                                  {"content-type", "application/json; charset=utf-8"},
                                  {"Content-Length", "2"}};
    EXPECT_EQ(requests[0].headers, expected);
    EXPECT_EQ(requests[0].body, "{}");

    EXPECT_EQ(response->statusCode(), 201);
    EXPECT_EQ(response->reasonPhrase(), "Made It");
    // The lookup ignores case, so it collects the values of both spellings in wire order.
    EXPECT_EQ(headerValues(response->headers(), "set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(response->headers()[1].name, "X-Other");
    // {"ok":true} is 11 bytes long.
    EXPECT_EQ(response->contentLength(), 11u);
    EXPECT_EQ(text(loop.runUntilComplete(response->readBody(1024))), "{\"ok\":true}");
  }
}

TEST_F(HttpClientTest, GetWithoutBodySendsNoContentLength) {
  auto client = trustingClient(plain);
  send(*client, {"GET", plain.origin() + "/v1/pairings/p", {}, ""});
  // An empty body gets a Content-Length of 0 only for POST, PUT and PATCH, so a GET must show no
  // such header at all.
  EXPECT_FALSE(hasHeader(plain.requests().at(0).headers, "content-length"));
}

TEST_F(HttpClientTest, RedirectIsReturnedNotFollowed) {
  plain.setHandler([this](const RecordedRequest&) {
    ScriptedResponse response = ScriptedResponse::text(302, "Found", "");
    response.headers = {{"Location", plain.origin() + "/elsewhere"}};
    return response;
  });
  auto client = trustingClient(plain);
  auto response = send(*client, {"GET", plain.origin() + "/start", {}, ""});
  EXPECT_EQ(response->statusCode(), 302);
  EXPECT_EQ(headerValues(response->headers(), "location").at(0), plain.origin() + "/elsewhere");
  loop.runUntilComplete(response->readBody(10));
  // Counted after the body has been read, so a second request to /elsewhere made up to that point
  // would raise the count to 2.
  EXPECT_EQ(plain.requests().size(), 1u);
}

TEST_F(HttpClientTest, BodyCapIsEnforcedOnDeclaredAndStreamedLengths) {
  const std::size_t cap = 65536;
  struct Case {
    const char* name;
    std::size_t bodySize;
    bool chunked;
    // Overrides the Content-Length that the server announces; nullopt leaves the scripted length
    // alone.
    std::optional<std::uint64_t> declared;
    bool accepted;
    std::size_t received;
  };
  // The cap is inclusive: 65536 bytes pass and 65537 fail, whether the excess shows in the
  // declared length or only while chunks arrive. In the last case the server sends 100 bytes but
  // declares 40, and the body ends at 40. The received value is not looked at for refused cases.
  const Case cases[] = {
      {"declared at the cap", cap, false, std::nullopt, true, cap},
      {"declared above the cap", cap + 1, false, std::nullopt, false, 0},
      {"chunked at the cap", cap, true, std::nullopt, true, cap},
      {"chunked above the cap", cap + 1, true, std::nullopt, false, 0},
      {"longer than declared", 100, false, 40, true, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plain.setHandler([&c](const RecordedRequest&) {
      ScriptedResponse response = ScriptedResponse::text(200, "OK", std::string(c.bodySize, 'x'));
      response.chunked = c.chunked;
      // With pieces of 1000 bytes, a body of 65537 takes 65 full pieces and one of 537. The
      // chunked case therefore crosses the cap only in its last piece, after 65000 bytes have been
      // accepted.
      response.pieceSize = 1000;
      response.declaredLength = c.declared;
      return response;
    });
    auto client = trustingClient(plain);
    auto response = send(*client, {"GET", plain.origin() + "/", {}, ""});
    auto body = response->readBody(cap);
    if (c.accepted) {
      EXPECT_EQ(loop.runUntilComplete(body).size(), c.received);
    } else {
      EXPECT_NE(failureOf<HttpBodyTooLargeException>(loop, body).find("exceeds 65536 bytes"), std::string::npos);
    }
  }
}

TEST_F(HttpClientTest, CloseDelimitedBodyIsReadToTheEnd) {
  for (HttpsTestServer* server : {&plain, &tls}) {
    server->setHandler([](const RecordedRequest&) {
      ScriptedResponse response = ScriptedResponse::text(200, "OK", std::string(5000, 'y'));
      // Without a length or chunking, the end of the connection is the sole mark of the end of the
      // body. The 5000 bytes go out as seven pieces of 700 and one of 100, so stopping early would
      // give a smaller size.
      response.omitContentLength = true;
      response.pieceSize = 700;
      return response;
    });
    auto client = trustingClient(*server);
    auto response = send(*client, {"GET", server->origin() + "/", {}, ""});
    EXPECT_FALSE(response->contentLength().has_value());
    EXPECT_EQ(loop.runUntilComplete(response->readBody(10000)).size(), 5000u);
  }
  // Over TLS only a close_notify ends such a body: a bare FIN may be an
  // attacker's cut.
  tls.setHandler([](const RecordedRequest&) {
    ScriptedResponse response = ScriptedResponse::text(200, "OK", std::string(5000, 'y'));
    response.omitContentLength = true;
    response.finWithoutCloseNotify = true;
    return response;
  });
  auto client = trustingClient(tls);
  auto response = send(*client, {"GET", tls.origin() + "/", {}, ""});
  // The server sends its full text here as well, yet the read must fail instead of handing over
  // bytes whose end is unconfirmed.
  EXPECT_NE(failureOf<SocketException>(loop, response->readBody(10000)).find("Connection closed by the server"),
            std::string::npos);
}

TEST_F(HttpClientTest, EachStageHasItsOwnDeadline) {
  HttpsTestServer silent{HttpsTestServer::Mode::silent};
  // Deadlines are points in time on the loop's clock, not durations, so both helpers read the
  // clock when called. Calling soon() right before the request keeps the setup time out of the 300
  // ms.
  const auto soon = [this] { return loop.now() + 300ms; };
  const auto past = [this] { return loop.now() - 1ms; };

  {
    SCOPED_TRACE("resolve and connect deadlines already passed");
    auto client = trustingClient(plain);
    HttpRequestOptions resolve;
    // One deadline is set per request and the others keep their defaults, so the stage named in
    // the message must be the one under test.
    resolve.deadlines.resolve = past();
    EXPECT_EQ(failureOf<TimeoutException>(loop, client->send({"GET", plain.origin() + "/", {}, ""}, resolve)),
              "HTTP resolve deadline exceeded");
    HttpRequestOptions connect;
    connect.deadlines.connect = past();
    EXPECT_EQ(failureOf<TimeoutException>(loop, client->send({"GET", plain.origin() + "/", {}, ""}, connect)),
              "HTTP connect deadline exceeded");
    // Both requests must end before the server has seen a connection.
    EXPECT_EQ(plain.connectionCount(), 0);
  }
  {
    SCOPED_TRACE("TLS handshake never answered");
    auto client = trustingClient(tls);
    HttpRequestOptions options;
    options.deadlines.handshake = soon();
    // The https scheme makes the client open a handshake, which the silent peer leaves unanswered.
    auto url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
    EXPECT_EQ(failureOf<TimeoutException>(loop, client->send({"GET", url, {}, ""}, options)),
              "HTTP TLS handshake deadline exceeded");
  }
  {
    SCOPED_TRACE("request body never read");
    auto client = trustingClient(plain);
    HttpRequestOptions options;
    options.deadlines.write = soon();
    // 64 << 20 is 67108864 bytes, far more than socket buffers usually take. With a peer that does
    // not read, the write stalls partway and the deadline has something to cut off.
    auto sent = client->send({"POST", silent.origin() + "/", {}, std::string(64 << 20, 'b')}, options);
    EXPECT_EQ(failureOf<TimeoutException>(loop, sent), "HTTP write deadline exceeded");
  }
  {
    SCOPED_TRACE("response head never sent");
    plain.setHandler([](const RecordedRequest&) {
      ScriptedResponse response;
      response.hang = true;
      return response;
    });
    auto client = trustingClient(plain);
    HttpRequestOptions options;
    options.deadlines.headers = soon();
    EXPECT_EQ(failureOf<TimeoutException>(loop, client->send({"GET", plain.origin() + "/", {}, ""}, options)),
              "HTTP headers deadline exceeded");
  }
  {
    SCOPED_TRACE("slow body");
    plain.setHandler([](const RecordedRequest&) {
      ScriptedResponse response = ScriptedResponse::text(200, "OK", "0123456789");
      // Ten bytes at 10 s apart would take well over a minute. The head still arrives at once, so
      // send() succeeds and the 300 ms deadline strikes during readBody.
      response.pieceSize = 1;
      response.pieceDelay = 10s;
      return response;
    });
    auto client = trustingClient(plain);
    HttpRequestOptions options;
    options.deadlines.body = soon();
    auto response = send(*client, {"GET", plain.origin() + "/", {}, ""}, options);
    EXPECT_EQ(failureOf<TimeoutException>(loop, response->readBody(100)), "HTTP body deadline exceeded");
  }
}

TEST_F(HttpClientTest, CancellationAbortsAnyStage) {
  // One handler serves all the stages below: /hang gets no answer, and other targets get a head
  // followed by a body that trickles out.
  plain.setHandler([](const RecordedRequest& request) {
    ScriptedResponse response = ScriptedResponse::text(200, "OK", "0123456789");
    if (request.target == "/hang") response.hang = true;
    response.pieceSize = 1;
    response.pieceDelay = 10s;
    return response;
  });
  auto client = trustingClient(plain);
  {
    SCOPED_TRACE("before sending");
    HttpRequestOptions options;
    // send() takes the options by value, yet cancelling through the test's own object reaches the
    // request, because copies of a token share one state. The two stages below rely on this as
    // well.
    options.cancellation.cancel();
    EXPECT_EQ(failureOf<ConnectionAbortedException>(loop, client->send({"GET", plain.origin() + "/", {}, ""}, options)),
              "Connection aborted");
  }
  {
    SCOPED_TRACE("waiting for the head");
    HttpRequestOptions options;
    auto sent = client->send({"GET", plain.origin() + "/hang", {}, ""}, options);
    // Waiting until the server has recorded the request makes sure that the cancellation lands in
    // the wait for the head, not in connecting. The count of 1 also means that the request
    // cancelled beforehand was not recorded.
    testing::runUntilTrue(loop, [&] { return plain.requests().size() == 1; });
    options.cancellation.cancel();
    EXPECT_EQ(failureOf<ConnectionAbortedException>(loop, sent), "Connection aborted");
  }
  {
    SCOPED_TRACE("reading the body");
    HttpRequestOptions options;
    auto response = send(*client, {"GET", plain.origin() + "/", {}, ""}, options);
    auto body = response->readBody(100);
    // Fires while failureOf is running the loop. At 50 ms the body is still incomplete, since its
    // pieces are 10 s apart.
    Timer later = Timer::oneShot(50ms, [options] { options.cancellation.cancel(); });
    EXPECT_EQ(failureOf<ConnectionAbortedException>(loop, body), "Connection aborted");
  }
}

TEST_F(HttpClientTest, CloseAbortsRequestsInFlightAndRefusesNewOnes) {
  plain.setHandler([](const RecordedRequest&) {
    ScriptedResponse response;
    response.hang = true;
    return response;
  });
  auto client = trustingClient(plain);
  auto sent = client->send({"GET", plain.origin() + "/", {}, ""});
  // The request has to be in flight at the server before close(), or the test would not cover a
  // pending answer.
  testing::runUntilTrue(loop, [&] { return plain.requests().size() == 1; });
  client->close();
  // The text differs from the "Connection aborted" of a fired token, and a request sent after
  // close() gets a StateError instead, so callers can tell the three apart.
  EXPECT_EQ(failureOf<ConnectionAbortedException>(loop, sent), "The HTTP client was closed");
  EXPECT_EQ(failureOf<StateError>(loop, client->send({"GET", plain.origin() + "/", {}, ""})),
            "The HTTP client is closed");
}

TEST_F(HttpClientTest, TlsRefusesUntrustedCertificatesAndWrongHostNames) {
  // This server's certificate is issued for other.example, while the tests reach it by loopback
  // address and as localhost.
  HttpsTestServer otherName{HttpsTestServer::Mode::tls, testing::TestCertificates::create({"other.example"}, {})};
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> trusted;
  };
  // The first case trusts no extra CA, so the chain fails. The other two trust the issuing CA,
  // which leaves the name as the sole reason to refuse, once for an address and once for a DNS
  // name.
  const Case cases[] = {
      {"untrusted CA", tls.origin() + "/", {}},
      {"certificate for another name", otherName.origin() + "/", {otherName.certificates().caPem}},
      {"certificate for another host name", otherName.localhostOrigin() + "/", {otherName.certificates().caPem}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The system store stays on here: it must not vouch for the test CA, and extra authorities
    // must not loosen the name check.
    auto client = BeastHttpClient::create({c.trusted, true});
    const auto message = failureOf<HandshakeException>(loop, client->send({"GET", c.url, {}, ""}));
    EXPECT_NE(message.find("CERTIFICATE_VERIFY_FAILED"), std::string::npos) << message;
  }
  // The same CA trusted and the name matching: accepted, by DNS name too.
  auto client = trustingClient(tls);
  EXPECT_EQ(send(*client, {"GET", tls.localhostOrigin() + "/", {}, ""})->statusCode(), 200);
}

TEST_F(HttpClientTest, ConnectionFailuresAreSocketErrors) {
  plain.setHandler([](const RecordedRequest&) {
    ScriptedResponse response;
    // The connection comes up, but the server closes it without sending a response.
    response.closeWithoutAnswer = true;
    return response;
  });
  auto client = trustingClient(plain);
  EXPECT_NE(failureOf<SocketException>(loop, client->send({"GET", plain.origin() + "/", {}, ""})), "no failure");

  std::uint16_t freePort = 0;
  {
    boost::asio::io_context io;
    // Port 0 lets the system pick an unused port. The acceptor closes at the end of the block, so
    // nothing listens on that number afterwards and a connection attempt is refused.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    freePort = acceptor.local_endpoint().port();
  }
  const auto refused =
      failureOf<SocketException>(loop, client->send({"GET", "http://127.0.0.1:" + std::to_string(freePort), {}, ""}));
  EXPECT_NE(refused.find("Connection failed"), std::string::npos) << refused;
}

TEST_F(HttpClientTest, ReportsTheConnectionUpBeforeTheRequestGoesAndNeverWhenConnectingFails) {
  std::atomic<int> connections = 0;
  // Starts at -1 so that a handler that did not run cannot be mistaken for one that saw 0
  // connections. Both counters are atomic so that the handler can use them from a thread other
  // than the test's.
  std::atomic<int> connectionsWhenServed = -1;
  HttpRequestOptions options;
  options.onConnected = [&] { ++connections; };
  for (HttpsTestServer* server : {&plain, &tls}) {
    server->setHandler([&](const RecordedRequest&) {
      // Taken while the request is being served: a 1 here proves that onConnected had already run
      // by then.
      connectionsWhenServed = connections.load();
      return ScriptedResponse::text(200, "OK", "");
    });
    // Reset for each server, so the expected value is 1 for both the plain and the TLS round.
    connections = 0;
    // The temporary client lives until the end of this statement, which includes running the loop
    // to completion.
    send(*trustingClient(*server), {"GET", server->origin() + "/", {}, ""}, options);
    EXPECT_EQ(connectionsWhenServed, 1) << server->origin();
    EXPECT_EQ(connections, 1) << server->origin();
  }

  connections = 0;
  std::uint16_t freePort = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    freePort = acceptor.local_endpoint().port();
  }
  auto client = trustingClient(plain);
  EXPECT_NE(failureOf<SocketException>(
                loop, client->send({"GET", "http://127.0.0.1:" + std::to_string(freePort), {}, ""}, options)),
            "no failure");
  // A TLS handshake that fails is a connection that never came up.
  auto distrusting = BeastHttpClient::create({{}, false});
  EXPECT_NE(failureOf<HandshakeException>(loop, distrusting->send({"GET", tls.origin() + "/", {}, ""}, options)),
            "no failure");
  // One check covers both failures above, since the counter was last reset before the refused
  // connection.
  EXPECT_EQ(connections, 0);
}

TEST_F(HttpClientTest, MalformedRequestsFailBeforeAnyTraffic) {
  auto client = trustingClient(plain);
  // In order: a space inside the method, a scheme other than http or https, a header value whose
  // line break would start a second header, and a space inside a header name.
  for (HttpRequest bad : {HttpRequest{"GE T", plain.origin(), {}, ""}, HttpRequest{"GET", "ftp://x/", {}, ""},
                          HttpRequest{"GET", plain.origin(), {{"X", "a\r\nInjected: 1"}}, ""},
                          HttpRequest{"GET", plain.origin(), {{"Bad Name", "v"}}, ""}}) {
    // The error arrives through the returned future; an exception thrown directly by send() would
    // escape failureOf and fail the test.
    EXPECT_NE(failureOf<ArgumentError>(loop, client->send(bad)), "no failure");
  }
  EXPECT_EQ(plain.connectionCount(), 0);
}

}  // namespace
}  // namespace orvane::platform
