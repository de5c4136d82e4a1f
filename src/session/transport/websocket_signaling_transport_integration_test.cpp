// The signaling transport over the real WebSocket client against a local
// WebSocket server, plain and TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/async/asio_loop.h"
#include "core/async/timer.h"
#include "core/errors.h"
#include "core/json.h"
#include "platform/testing/asio_test_support.h"
#include "platform/websocket_client.h"
#include "platform/testing/websocket_test_server.h"
#include "session/transport/platform_signaling_socket.h"
#include "session/transport/websocket_signaling_transport.h"

namespace orvane::session {
namespace {

using platform::testing::runUntilTrue;
using platform::testing::TestWebSocketPeer;
using platform::testing::WebSocketTestServer;
using protocol::ProtocolEnvelope;
using protocol::SignalType;
using State = SignalingConnectionState;

const HeaderFields kHeaders{{"authorization", "Bearer room-token"},
                            {"x-pellidor-role", "host"},
                            {"x-pellidor-device", "mac-1"}};

// The fill goes into the payload only when it is not empty, so wireText(id) has an empty payload.
// In a fill that is present, each further plain letter makes the JSON text exactly one byte
// longer.
std::string wireText(const std::string& messageId, std::string fill = {}) {
  ValueMap payload;
  if (!fill.empty()) payload.set("fill", std::move(fill));
  return toJson(Value(ProtocolEnvelope("session-1", "phone-1", messageId, 1'700'000'000'000,
                                       SignalType::ping, payload)
                          .toJson()));
}

class SignalingTransportIntegrationTest : public ::testing::Test {
 protected:
  // Starts a server and connects a transport to it.
  void open(WebSocketTestServer::Mode mode) {
    server = std::make_unique<WebSocketTestServer>(mode);
    // The connector is built after the server because it is given that server's own CA
    // certificate, so each open() needs a new one.
    auto connector = std::make_shared<platform::BeastWebSocketConnector>(
        platform::BeastHttpClientOptions{{server->certificates().caPem}, false});
    transport = WebSocketSignalingTransport::create(
        server->origin() + "/v1/rooms/room-1/socket", kHeaders,
        std::make_shared<PlatformSignalingSocketConnector>(connector));
    // All streams are listened to before connect() is called, so nothing the first connection
    // reports is missed.
    subscriptions.push_back(
        transport->states().listen([this](const State& state) { states.push_back(state); }));
    subscriptions.push_back(transport->closeEvents().listen(
        [this](const SignalingCloseEvent& event) { closes.push_back(event); }));
    subscriptions.push_back(transport->messages().listen(
        [this](const ProtocolEnvelope& message) { received.push_back(message.messageId()); },
        [this](std::exception_ptr error) { receiveErrors.push_back(errorTextOf(error)); }));
    loop.runUntilComplete(transport->connect());
  }

  // Runs the loop until the server has more than index connections. Index 0 is the first
  // connection of the current server and index 1 the one that follows a reconnect.
  std::shared_ptr<TestWebSocketPeer> peer(std::size_t index) {
    runUntilTrue(loop, [&] { return server->peers().size() > index; });
    return server->peers()[index];
  }

  // Closes the transport and lets every socket finish its close handshake,
  // so that no connection is left half-open when the loop goes away.
  void TearDown() override {
    // There is nothing to close if open() was never reached, or if a test has already called
    // TearDown() itself and so reset the transport.
    if (!transport) return;
    loop.runUntilComplete(transport->close());
    runUntilTrue(loop, [this] {
      const auto peers = server->peers();
      return std::all_of(peers.begin(), peers.end(),
                         [](const auto& peer) { return peer->ended(); });
    });
    // The peers only tell when the server's end is done, so the loop runs 100 ms more for whatever
    // is left at the client's end.
    loop.runUntilComplete(delay(std::chrono::milliseconds(100)));
    transport.reset();
  }

  // Declared first and therefore destroyed last, after the subscriptions, the transport and the
  // server.
  AsioLoop loop;
  std::unique_ptr<WebSocketTestServer> server;
  std::shared_ptr<WebSocketSignalingTransport> transport;
  std::vector<StreamSubscription> subscriptions;
  std::vector<State> states;
  std::vector<SignalingCloseEvent> closes;
  std::vector<std::string> received;
  std::vector<std::string> receiveErrors;
};

TEST_F(SignalingTransportIntegrationTest, CarriesTheTicketHeadersAndEnvelopesOverWsAndWss) {
  for (auto mode : {WebSocketTestServer::Mode::plain, WebSocketTestServer::Mode::tls}) {
    SCOPED_TRACE(mode == WebSocketTestServer::Mode::tls ? "wss" : "ws");
    open(mode);
    auto serverSide = peer(0);
    EXPECT_EQ(serverSide->target(), "/v1/rooms/room-1/socket");
    // Comparing with a one-element list also fails if a header arrives twice.
    for (const auto& [name, value] : kHeaders) {
      EXPECT_EQ(platform::headerValues(serverSide->upgradeHeaders(), name),
                std::vector<std::string>{value});
    }
    EXPECT_TRUE(
        platform::headerValues(serverSide->upgradeHeaders(), "sec-websocket-protocol").empty());

    loop.runUntilComplete(
        transport->send(ProtocolEnvelope("session-1", "mac-1", "out-1", 1, SignalType::hello, {})));
    // A completed send() is not taken as proof of arrival, so the loop runs until the server has
    // the frame.
    runUntilTrue(loop, [&] { return serverSide->frames().size() == 1; });
    EXPECT_FALSE(serverSide->frames()[0].binary);
    EXPECT_EQ(parseJson(serverSide->frames()[0].data).asMap().get("messageId"), Value("out-1"));

    // A frame one byte over 64 KiB is an error event; the socket stays open.
    const std::string base = wireText("too-large", "x");
    // The base text already holds one fill character, which the + 1 takes back out. With a base of
    // 200 bytes the fill is 65,338 characters, and 199 + 65,338 gives 65,537 bytes.
    serverSide->sendText(wireText("too-large", std::string(65'537 - base.size() + 1, 'x')));
    serverSide->sendText(wireText("next"));
    // The two frames arrive in order, so once "next" is received the error of the oversized frame
    // before it has been recorded too.
    runUntilTrue(loop, [&] { return received.size() == 1; });
    EXPECT_EQ(received, std::vector<std::string>{"next"});
    EXPECT_EQ(receiveErrors,
              std::vector<std::string>{
                  "ProtocolFormatException: WebSocket signaling payload exceeds 64 KiB"});
    EXPECT_TRUE(transport->isConnected());

    // The next open() replaces the server, so this transport has to be closed first. After the
    // second pass the framework's own TearDown() call finds no transport and returns at once.
    TearDown();
    received.clear();
    receiveErrors.clear();
  }
}

TEST_F(SignalingTransportIntegrationTest, AFrameOverTheSocketsMemoryBoundIsAnErrorEventNotAReconnect) {
  open(WebSocketTestServer::Mode::plain);
  auto serverSide = peer(0);
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    received.clear();
    receiveErrors.clear();
    // One byte over the client's default message limit, so the socket itself has to deal with the
    // frame before the transport could apply its 64 KiB rule. Both cases are expected to give the
    // same error text.
    const std::string huge(platform::WebSocketConnectOptions{}.maxMessageBytes + 1, 'x');
    if (binary) {
      serverSide->sendBinary(huge);
    } else {
      serverSide->sendText(huge);
    }
    serverSide->sendText(wireText("after-huge"));
    // Stopping on a close event as well lets a lost connection fail the checks below instead of
    // leaving the test waiting for a message that cannot come.
    runUntilTrue(loop, [&] { return received.size() == 1 || !closes.empty(); });
    EXPECT_EQ(received, std::vector<std::string>{"after-huge"});
    EXPECT_EQ(receiveErrors,
              std::vector<std::string>{
                  "ProtocolFormatException: WebSocket signaling payload exceeds 64 KiB"});
  }
  EXPECT_TRUE(transport->isConnected());
  EXPECT_TRUE(closes.empty());
  // Still a single peer: the client did not get past the huge frames by connecting again.
  EXPECT_EQ(server->peers().size(), 1u);
}

TEST_F(SignalingTransportIntegrationTest,
       AuthorizationCloseCodeEndsTheTransportWithTheServersReason) {
  open(WebSocketTestServer::Mode::plain);
  peer(0)->close(4007, "replaced by another host");
  // The empty check comes first because back() on an empty vector is undefined.
  runUntilTrue(loop, [&] { return !states.empty() && states.back() == State::authorizationLost; });
  ASSERT_EQ(closes.size(), 1u);
  const auto termination = closes[0].authorizationTermination();
  ASSERT_TRUE(termination.has_value());
  EXPECT_EQ(termination->reason, SessionAuthorizationTerminationReason::revoked);
  EXPECT_EQ(termination->code, "account_session_replaced");
  EXPECT_EQ(termination->webSocketCloseCode, 4007);
  EXPECT_EQ(termination->webSocketCloseReason, "replaced by another host");
  // The loop is not run between these two lines, so connect() has to return a future that has
  // already failed.
  auto connecting = transport->connect();
  EXPECT_TRUE(connecting.hasError());
}

TEST_F(SignalingTransportIntegrationTest, NormalCloseReconnects) {
  open(WebSocketTestServer::Mode::plain);
  peer(0)->close(1000, "restart");
  auto second = peer(1);
  // The server can list the second peer before the client has finished its own side of the
  // upgrade, hence the further wait.
  runUntilTrue(loop, [&] { return transport->isConnected(); });
  EXPECT_EQ(closes.at(0), (SignalingCloseEvent{1000, "restart"}));
  // The headers given to create() are sent again with the reconnect, not just with the first
  // upgrade.
  EXPECT_EQ(platform::headerValues(second->upgradeHeaders(), "authorization"),
            std::vector<std::string>{"Bearer room-token"});
}

TEST_F(SignalingTransportIntegrationTest, RefreshTellsTheServerWhyTheOldSocketGoes) {
  open(WebSocketTestServer::Mode::tls);
  auto old = peer(0);
  loop.runUntilComplete(transport->refreshConnection());
  // No wait is needed here, because refreshConnection() completes only once the replacement is
  // connected. The old socket's close handshake may still be running, so that one is waited for
  // below.
  EXPECT_EQ(server->peers().size(), 2u);
  runUntilTrue(loop, [&] { return old->ended(); });
  EXPECT_EQ(old->clientCloseCode(), 4001);
  EXPECT_EQ(old->clientCloseReason(), "Replaced by a newer connection");
  // Replacing a socket on purpose is not reported as a close event.
  EXPECT_TRUE(closes.empty());
  EXPECT_TRUE(transport->isConnected());
}

}  // namespace
}  // namespace orvane::session
