/*
 * Checks the Beast WebSocket client against a real server in the same process. The client runs on
 * the fixture's loop in the test's thread, while the server has its own thread, so a test must
 * keep the loop turning until the effect it waits for is visible. Most tests connect, fetch the
 * server's side of the connection, subscribe to the messages, act on one side and then compare
 * what both sides recorded. The last test skips the fixture's connect() and checks how failed
 * attempts are reported.
 */
#include <gtest/gtest.h>

#include "core/async/asio_loop.h"
#include "platform/testing/asio_test_support.h"
#include "platform/websocket_client.h"
#include "platform/testing/websocket_test_server.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::TestWebSocketPeer;
using testing::WebSocketTestServer;

// What a client saw on its messages() stream.
struct Received {
  std::vector<WebSocketMessage> messages;
  std::vector<std::exception_ptr> errors;
  bool done = false;
};

class WebSocketClientTest : public ::testing::Test {
 protected:
  // Connectors bind to the loop that is current when they are created, so it has to exist before
  // any of them.
  AsioLoop loop;

  // Trusts the server's own CA, so the same helper works for ws and wss. It returns once the
  // upgrade is accepted; a failed connect throws here.
  std::shared_ptr<WebSocket> connect(const WebSocketTestServer& server, const std::string& path,
                                     WebSocketConnectOptions options = {}) {
    BeastWebSocketConnector connector({{server.certificates().caPem}, false});
    return loop.runUntilComplete(connector.connect(server.origin() + path, std::move(options)));
  }

  // Waits for exactly one connection, so it suits only servers that a test has connected to once.
  std::shared_ptr<TestWebSocketPeer> onlyPeer(const WebSocketTestServer& server) {
    testing::runUntilTrue(loop, [&] { return server.peers().size() == 1; });
    return server.peers().front();
  }

  // The callbacks hold references to received, which must outlive the subscription; the tests
  // declare it first for that reason. Subscribing also starts the client's reading.
  StreamSubscription collect(WebSocket& socket, Received& received) {
    return socket.messages().listen([&](const WebSocketMessage& m) { received.messages.push_back(m); },
                                    [&](std::exception_ptr e) { received.errors.push_back(e); },
                                    [&] { received.done = true; });
  }

  // Drives the loop until the future settles and returns the exception's text. A success yields
  // "no failure", so a comparison with the expected text fails visibly instead of passing.
  template <typename T>
  std::string failureOf(const Future<T>& future) {
    loop.runUntil([&] { return future.isDone(); });
    try {
      future.get();
      return "no failure";
    } catch (const Exception& e) {
      return e.toString();
    }
  }
};

// Runs the same exchange over plain and TLS connections, with a new server for each.
TEST_F(WebSocketClientTest, CarriesHeadersAndFramesBothWaysOverWsAndWss) {
  for (auto mode : {WebSocketTestServer::Mode::plain, WebSocketTestServer::Mode::tls}) {
    WebSocketTestServer server(mode);
    WebSocketConnectOptions options;
    options.headers = {{"Authorization", "Bearer t"}, {"X-Room", "r1"}};
    auto socket = connect(server, "/v1/rooms/a%2Fb/socket?x=1", options);
    auto peer = onlyPeer(server);
    // The escaped slash and the query must arrive exactly as given: decoding %2F would turn one
    // path segment into two.
    EXPECT_EQ(peer->target(), "/v1/rooms/a%2Fb/socket?x=1");
    // Looked up in lower case although sent as "Authorization", since header names ignore case.
    EXPECT_EQ(headerValues(peer->upgradeHeaders(), "authorization"), std::vector<std::string>{"Bearer t"});
    EXPECT_EQ(headerValues(peer->upgradeHeaders(), "x-room"), std::vector<std::string>{"r1"});

    Received received;
    auto subscription = collect(*socket, received);
    peer->sendText("hello");
    // The explicit length of 2 is needed because the first byte is NUL, where a plain C string
    // would end.
    peer->sendBinary(std::string("\x00\xff", 2));
    // Sent without waiting in between, so the client's queue has to keep m0 to m19 in order.
    for (int i = 0; i < 20; ++i) socket->sendText("m" + std::to_string(i));
    testing::runUntilTrue(loop, [&] { return received.messages.size() == 2 && peer->frames().size() == 20; });
    EXPECT_FALSE(received.messages[0].binary);
    EXPECT_EQ(received.messages[0].data, "hello");
    EXPECT_TRUE(received.messages[1].binary);
    EXPECT_EQ(received.messages[1].data, std::string("\x00\xff", 2));
    const auto frames = peer->frames();
    for (int i = 0; i < 20; ++i) {
      EXPECT_FALSE(frames[i].binary);
      EXPECT_EQ(frames[i].data, "m" + std::to_string(i));
    }
    // An open socket keeps itself alive while it reads, so it is closed before the server goes
    // away.
    loop.runUntilComplete(socket->close(1000, "bye"));
  }
}

// The text queued before the close must still be delivered, and a close frame must end the stream
// without an error event.
TEST_F(WebSocketClientTest, ReportsTheServersCloseCodeAndReason) {
  WebSocketTestServer server(WebSocketTestServer::Mode::plain);
  auto socket = connect(server, "/");
  auto peer = onlyPeer(server);
  Received received;
  auto subscription = collect(*socket, received);
  peer->sendText("last");
  peer->close(4003, "revoked");
  // Once done has arrived, the message and the close code can be checked without further waiting.
  testing::runUntilTrue(loop, [&] { return received.done; });
  ASSERT_EQ(received.messages.size(), 1u);
  EXPECT_TRUE(received.errors.empty());
  EXPECT_EQ(socket->closeCode(), 4003);
  EXPECT_EQ(socket->closeReason(), "revoked");
  EXPECT_THROW(socket->sendText("late"), StateError);
}

// The stream must still close when the connection simply ends; without a close frame there is no
// code or reason to report.
TEST_F(WebSocketClientTest, DropWithoutCloseFrameHasNoCode) {
  WebSocketTestServer server(WebSocketTestServer::Mode::tls);
  auto socket = connect(server, "/");
  auto peer = onlyPeer(server);
  Received received;
  auto subscription = collect(*socket, received);
  peer->drop();
  testing::runUntilTrue(loop, [&] { return received.done; });
  EXPECT_EQ(socket->closeCode(), std::nullopt);
  EXPECT_EQ(socket->closeReason(), std::nullopt);
}

// Nothing listens to messages() here, so close() has to complete without a subscriber.
TEST_F(WebSocketClientTest, ClientCloseSendsCodeAndReasonAfterQueuedFrames) {
  WebSocketTestServer server(WebSocketTestServer::Mode::plain);
  auto socket = connect(server, "/");
  auto peer = onlyPeer(server);
  socket->sendText("before close");
  auto closed = socket->close(4001, "Replaced by a newer connection");
  // Refused as soon as close() has been called, before the loop has run again.
  EXPECT_THROW(socket->sendText("after close"), StateError);
  loop.runUntilComplete(closed);
  // The server records the close on its own thread, possibly after the client's future completes.
  // It stores the code before it sets ended(), so the checks below see it.
  testing::runUntilTrue(loop, [&] { return peer->ended(); });
  ASSERT_EQ(peer->frames().size(), 1u);
  EXPECT_EQ(peer->frames()[0].data, "before close");
  EXPECT_EQ(peer->clientCloseCode(), 4001);
  EXPECT_EQ(peer->clientCloseReason(), "Replaced by a newer connection");
  // A second close joins the first.
  EXPECT_TRUE(socket->close(1000, "again").isDone());
}

// The server's read fails with something other than a received close frame, so it records no code.
TEST_F(WebSocketClientTest, AbortEndsTheStreamWithoutACloseFrame) {
  WebSocketTestServer server(WebSocketTestServer::Mode::plain);
  auto socket = connect(server, "/");
  auto peer = onlyPeer(server);
  Received received;
  auto subscription = collect(*socket, received);
  socket->abort();
  testing::runUntilTrue(loop, [&] { return received.done && peer->ended(); });
  EXPECT_EQ(peer->clientCloseCode(), std::nullopt);
}

// Reading starts only with the first listener, so the cancellation cannot rely on a read to take
// effect. The listener added afterwards must still be told that the stream is done.
TEST_F(WebSocketClientTest, CancellationEndsAnOpenSocketEvenWithoutAReader) {
  WebSocketTestServer server(WebSocketTestServer::Mode::plain);
  WebSocketConnectOptions options;
  auto socket = connect(server, "/", options);
  auto peer = onlyPeer(server);
  // Fired on the test's own options after connect() received a copy, so copies of the token have
  // to share their state.
  options.cancellation.cancel();
  Received received;
  auto subscription = collect(*socket, received);
  testing::runUntilTrue(loop, [&] { return received.done && peer->ended(); });
  EXPECT_THROW(socket->sendText("late"), StateError);
  EXPECT_TRUE(socket->close(1000, "").isDone());
}

// Each block provokes one kind of failure and compares the text that callers see, which begins
// with the exception's type.
TEST_F(WebSocketClientTest, ConnectFailuresAreTyped) {
  {
    SCOPED_TRACE("refused upgrade");
    WebSocketTestServer::Options options;
    options.refuseWithStatus = 403;
    WebSocketTestServer server(WebSocketTestServer::Mode::plain, options);
    BeastWebSocketConnector connector;
    EXPECT_EQ(failureOf(connector.connect(server.origin() + "/", {})),
              "HttpException: WebSocket upgrade refused with status 403");
  }
  {
    SCOPED_TRACE("upgrade slower than the time-out");
    WebSocketTestServer::Options options;
    // Far longer than the 200 ms time-out, so the client gives up first. The server's destructor
    // cancels the wait, and the test does not last 10 seconds.
    options.upgradeDelay = 10s;
    WebSocketTestServer server(WebSocketTestServer::Mode::plain, options);
    BeastWebSocketConnector connector;
    WebSocketConnectOptions connect;
    connect.timeout = 200ms;
    EXPECT_EQ(failureOf(connector.connect(server.origin() + "/", connect)),
              "TimeoutException after 0:00:00.200000: WebSocket connection timed out");
  }
  {
    SCOPED_TRACE("untrusted certificate");
    WebSocketTestServer server(WebSocketTestServer::Mode::tls);
    // Created without the server's CA, unlike in connect(), so the certificate cannot be verified.
    BeastWebSocketConnector connector;
    EXPECT_NE(failureOf(connector.connect(server.origin() + "/", {})).find("HandshakeException"), std::string::npos);
  }
  {
    SCOPED_TRACE("cancelled while connecting");
    WebSocketTestServer::Options options;
    options.upgradeDelay = 10s;
    WebSocketTestServer server(WebSocketTestServer::Mode::plain, options);
    BeastWebSocketConnector connector;
    WebSocketConnectOptions connect;
    auto pending = connector.connect(server.origin() + "/", connect);
    // Fires while failureOf() runs the loop, inside the server's 10 second delay and well before
    // the client's default time-out of 12 seconds.
    Timer later = Timer::oneShot(50ms, [token = connect.cancellation] { token.cancel(); });
    EXPECT_EQ(failureOf(pending), "SocketException: Connection aborted");
  }
  {
    SCOPED_TRACE("not a WebSocket address");
    BeastWebSocketConnector connector;
    // Only ws and wss are accepted, so an https address fails as an invalid argument.
    EXPECT_NE(failureOf(connector.connect("https://127.0.0.1/", {})).find("Invalid argument"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::platform
