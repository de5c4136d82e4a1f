/*
 * Tests the signaling transport on a simulated clock, with a fake connector in place of the
 * network. A test starts an operation, runs the loop so that the request reaches the connector,
 * and then accepts it, refuses it or lets the clock run out. The fixture listens to the
 * transport's states, close events and messages from the start, and the checks read the vectors
 * those listeners fill. Time limits are often checked twice, 1 ms before they are due and exactly
 * when they are.
 */
#include "session/transport/websocket_signaling_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "core/json.h"
#include "session/transport/fake/fake_signaling_socket.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using protocol::ProtocolEnvelope;
using protocol::SignalType;
using State = SignalingConnectionState;
using testing::FakeSignalingSocket;
using testing::FakeSignalingSocketConnector;

constexpr const char* kUri = "wss://signal.example.test/v1/rooms/room-1/socket";

// Everything but the id and payload is fixed, so a test can build the same envelope again and
// compare its text with what a socket sent.
ProtocolEnvelope envelope(std::string messageId, ValueMap payload = {}) {
  return ProtocolEnvelope("session-1", "host-device", std::move(messageId), 1'700'000'000'000,
                          SignalType::ping, std::move(payload));
}

std::string wireText(const ProtocolEnvelope& value) { return toJson(Value(value.toJson())); }

// An envelope whose JSON text is exactly `bytes` long.
ProtocolEnvelope envelopeOfSize(std::string messageId, std::size_t bytes) {
  // The base is measured with the same id and an empty fill, and each 'x' then adds one byte: a
  // base of 180 bytes needs 65,356 of them to reach 65,536. The requested size must not be below
  // the base, or the unsigned subtraction wraps around.
  const std::size_t base = wireText(envelope(messageId, ValueMap{{"fill", ""}})).size();
  return envelope(std::move(messageId), ValueMap{{"fill", std::string(bytes - base, 'x')}});
}

template <typename T>
std::string errorText(const Future<T>& future) {
  return errorTextOf(future.error());
}

class WebSocketSignalingTransportTest : public ::testing::Test {
 protected:
  // Makes a new transport on the existing connector. Neither the connector's request list nor the
  // recording vectors are reset, which matters to a test that calls this a second time.
  void SetUp() override {
    transport = WebSocketSignalingTransport::create(
        kUri, HeaderFields{{"authorization", "Bearer room-token"}, {"x-pellidor-role", "host"}},
        connector);
    stateSubscription =
        transport->states().listen([this](const State& state) { states.push_back(state); });
    closeSubscription = transport->closeEvents().listen(
        [this](const SignalingCloseEvent& event) { closes.push_back(event); });
    messageSubscription = transport->messages().listen(
        [this](const ProtocolEnvelope& message) { received.push_back(message.messageId()); },
        [this](std::exception_ptr error) { receiveErrors.push_back(errorTextOf(error)); });
  }

  // The result of close() is dropped, as a test may have closed the transport already and a
  // repeated close() is allowed.
  void TearDown() override {
    (void)transport->close();
    // Lets retired sockets that never answered their close frame be dropped.
    loop.advance(WebSocketSignalingTransport::kRetireStepTimeout);
  }

  // The loop has to run before accept(), so that the connector has a request to answer. The states
  // are cleared at the end, so tests that start here see only the changes after the first
  // connection.
  std::shared_ptr<FakeSignalingSocket> connectFirst() {
    auto connecting = transport->connect();
    loop.runUntilIdle();
    auto socket = connector->accept();
    loop.resultOf(connecting);
    states.clear();
    return socket;
  }

  // The loop is declared first and so outlives the connector, the transport and the subscriptions.
  FakeLoop loop;
  std::shared_ptr<FakeSignalingSocketConnector> connector =
      std::make_shared<FakeSignalingSocketConnector>();
  std::shared_ptr<WebSocketSignalingTransport> transport;
  std::vector<State> states;
  std::vector<SignalingCloseEvent> closes;
  std::vector<std::string> received;
  std::vector<std::string> receiveErrors;
  StreamSubscription stateSubscription;
  StreamSubscription closeSubscription;
  StreamSubscription messageSubscription;
};

TEST_F(WebSocketSignalingTransportTest,
       FirstConnectionUsesTheTicketAddressHeadersAndTwelveSeconds) {
  auto connecting = transport->connect();
  // A second connect() during an attempt joins it: one request is made, both futures complete, and
  // the connecting state is reported once.
  auto joined = transport->connect();
  loop.runUntilIdle();
  ASSERT_EQ(connector->requests().size(), 1u);
  const auto& request = *connector->last();
  EXPECT_EQ(request.uri, kUri);
  EXPECT_EQ(request.headers,
            (HeaderFields{{"authorization", "Bearer room-token"}, {"x-pellidor-role", "host"}}));
  EXPECT_EQ(request.timeout, 12s);

  connector->accept();
  loop.resultOf(connecting);
  loop.resultOf(joined);
  EXPECT_THAT(states, ::testing::ElementsAre(State::connecting, State::connected));
  EXPECT_TRUE(transport->isConnected());
}

TEST_F(WebSocketSignalingTransportTest, FirstConnectionTimesOutAfterTwelveSecondsAndIsNotRetried) {
  auto connecting = transport->connect();
  loop.advance(12s - 1ms);
  EXPECT_FALSE(connecting.isDone());
  loop.advance(1ms);
  ASSERT_TRUE(connecting.hasError());
  EXPECT_THROW(connecting.get(), TimeoutException);
  // Running out of time also cancels the request, so the connector is not left working on an
  // attempt nobody waits for.
  EXPECT_TRUE(connector->last()->abort.isCancelled());
  EXPECT_THAT(states, ::testing::ElementsAre(State::connecting, State::failed));

  // 60 s is far longer than the longest reconnect delay of 5 s, so a scheduled retry would have
  // shown up as a second request.
  loop.advance(60s);
  EXPECT_EQ(connector->requests().size(), 1u);
}

TEST_F(WebSocketSignalingTransportTest, RefusedUpgradeReachesTheCaller) {
  auto connecting = transport->connect();
  loop.runUntilIdle();
  // The connector's exception has to reach the caller with its own type, not wrapped or turned
  // into a timeout.
  connector->refuse(std::make_exception_ptr(HandshakeException("certificate rejected")));
  loop.runUntilIdle();
  EXPECT_THROW(connecting.get(), HandshakeException);
  EXPECT_THAT(states, ::testing::ElementsAre(State::connecting, State::failed));
}

TEST_F(WebSocketSignalingTransportTest,
       NormalCloseReconnectsWithDoublingDelaysAndFourSecondAttempts) {
  auto socket = connectFirst();
  socket->serverClose(1000, "normal");
  loop.runUntilIdle();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0], (SignalingCloseEvent{1000, "normal"}));
  // Only the disconnected state is seen here, because the first reconnect attempt waits for its
  // delay.
  EXPECT_THAT(states, ::testing::ElementsAre(State::disconnected));
  EXPECT_TRUE(socket->aborted() || socket->ended());

  // Each attempt runs out after 4 s; the delays before them double to 5 s.
  std::vector<Duration> delays;
  for (int attempt = 0; attempt < 6; ++attempt) {
    const std::size_t before = connector->requests().size();
    Duration waited{};
    // Moves the clock in 100 ms steps until a new request appears, so a delay is measured to the
    // next full 100 ms. The expected delays are all multiples of that.
    while (connector->requests().size() == before) {
      loop.advance(100ms);
      waited += 100ms;
    }
    delays.push_back(waited);
    EXPECT_EQ(connector->last()->timeout, 4s);
    // Uses up the attempt's whole 4 s, so the next pass starts counting when the attempt has just
    // failed. The delays go 500, 1000, 2000 and 4000 ms; the next doubling would give 8000 and is
    // held at 5000.
    loop.advance(4s);
    EXPECT_TRUE(connector->last()->abort.isCancelled());
  }
  EXPECT_THAT(delays, ::testing::ElementsAre(500ms, 1000ms, 2000ms, 4000ms, 5000ms, 5000ms));

  // A success resets the next delay to 500 ms.
  loop.advance(5s);
  // The sixth attempt has failed and its 5 s delay is over, so this accepts the seventh attempt.
  auto next = connector->accept();
  loop.runUntilIdle();
  EXPECT_TRUE(transport->isConnected());
  // drop() ends the connection without a close frame, which is why the last close event below has
  // neither code nor reason.
  next->drop();
  loop.runUntilIdle();
  const std::size_t before = connector->requests().size();
  loop.advance(499ms);
  EXPECT_EQ(connector->requests().size(), before);
  loop.advance(1ms);
  EXPECT_EQ(connector->requests().size(), before + 1);
  EXPECT_EQ(closes.back(), (SignalingCloseEvent{std::nullopt, std::nullopt}));
}

TEST_F(WebSocketSignalingTransportTest, AuthorizationCloseCodesStopTheTransportForGood) {
  for (const int code : {4003, 4004, 4006, 4007, 4008}) {
    SCOPED_TRACE(code);
    // An authorization close is final for a transport, so each code gets a new one. Close events
    // from the previous code would still be in the vector and are cleared by hand, while
    // connectFirst() clears the states.
    TearDown();
    SetUp();
    closes.clear();
    auto socket = connectFirst();
    (void)transport->send(envelope("queued-before"));
    socket->serverClose(code, "authorization ended");
    loop.runUntilIdle();

    ASSERT_EQ(closes.size(), 1u);
    const auto termination = closes[0].authorizationTermination();
    ASSERT_TRUE(termination.has_value());
    EXPECT_EQ(termination->webSocketCloseCode, code);
    EXPECT_EQ(termination->webSocketCloseReason, "authorization ended");
    EXPECT_THAT(states, ::testing::ElementsAre(State::authorizationLost));

    // Compared with a count taken now, since the connector is shared by all passes and keeps the
    // earlier requests.
    const std::size_t requests = connector->requests().size();
    loop.advance(60s);
    EXPECT_EQ(connector->requests().size(), requests);

    auto connecting = transport->connect();
    auto refreshing = transport->refreshConnection();
    // With no reconnect to come, a send fails at once instead of being queued as it is after an
    // ordinary drop.
    auto sending = transport->send(envelope("after"));
    loop.runUntilIdle();
    EXPECT_EQ(errorText(connecting), "Bad state: The signaling authorization is no longer valid");
    EXPECT_EQ(errorText(refreshing), "Bad state: The signaling authorization is no longer valid");
    EXPECT_EQ(errorText(sending), "Bad state: Signaling is not connected");
  }
}

TEST_F(WebSocketSignalingTransportTest, RefreshRetiresTheOldSocketWithACloseFrameBeforeDroppingIt) {
  // The fake server leaves close frames unanswered, so the old socket lingers until the
  // transport's own time limit drops it.
  connector->setAnswerClose(false);
  auto old = connectFirst();
  auto refreshing = transport->refreshConnection();
  // A refresh during a refresh joins the running one: both futures share the same state, and only
  // one further request is made.
  EXPECT_EQ(transport->refreshConnection().state(), refreshing.state());
  loop.runUntilIdle();
  ASSERT_EQ(connector->requests().size(), 2u);
  // A replacement gets the 4 s of a reconnect attempt, not the 12 s of the first connection.
  EXPECT_EQ(connector->last()->timeout, 4s);
  auto replacement = connector->accept();
  loop.resultOf(refreshing);
  EXPECT_THAT(states,
              ::testing::ElementsAre(State::disconnected, State::connecting, State::connected));

  ASSERT_EQ(old->closeCalls().size(), 1u);
  EXPECT_EQ(old->closeCalls()[0].code, 4001);
  EXPECT_EQ(old->closeCalls()[0].reason, "Replaced by a newer connection");
  // The close frame must go out before the socket is aborted, or the server would never learn the
  // reason.
  EXPECT_TRUE(old->closedBeforeAbort());

  // The retired socket's frames are ignored; the new one carries on.
  old->receiveText(wireText(envelope("stale")));
  (void)transport->send(envelope("fresh"));
  loop.runUntilIdle();
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(replacement->sent().size(), 1u);

  // The server has 2 s to answer the close frame before the socket is dropped.
  loop.advance(2s - 1ms);
  // The clock has not been advanced since the refresh began, so this is 1 ms before the 2 s are
  // over.
  EXPECT_FALSE(old->aborted());
  loop.advance(1ms);
  EXPECT_TRUE(old->aborted());
  EXPECT_TRUE(closes.empty());
  EXPECT_TRUE(transport->isConnected());
}

TEST_F(WebSocketSignalingTransportTest, AnsweredCloseOfARetiredSocketDropsItAtOnce) {
  auto old = connectFirst();
  auto refreshing = transport->refreshConnection();
  loop.runUntilIdle();
  connector->accept();
  loop.resultOf(refreshing);
  EXPECT_THAT(old->closeCalls(), ::testing::SizeIs(1));
  // The fake answers close frames here, so the old socket ends without the clock being advanced.
  EXPECT_TRUE(old->ended());
  EXPECT_TRUE(closes.empty());
}

TEST_F(WebSocketSignalingTransportTest, FailedRefreshHandsOverToTheReconnectSchedule) {
  auto old = connectFirst();
  auto refreshing = transport->refreshConnection();
  loop.advance(4s);
  EXPECT_THROW(refreshing.get(), TimeoutException);
  // The old socket was given up although its replacement never connected, so the transport now has
  // no connection.
  EXPECT_EQ(old->closeCalls().at(0).code, 4001);
  const std::size_t requests = connector->requests().size();
  // 500 ms is the first delay of the reconnect schedule. The failed refresh is reported to its
  // caller and the transport still tries again by itself.
  loop.advance(500ms);
  EXPECT_EQ(connector->requests().size(), requests + 1);
}

TEST_F(WebSocketSignalingTransportTest, ConnectFollowsAReplacementThatStartsWhileItWaits) {
  connectFirst()->drop();
  loop.runUntilIdle();
  auto connecting = transport->connect();
  loop.runUntilIdle();
  auto first = connector->last();

  // The refresh cancels the attempt that connect() was waiting for. The waiting future must not
  // fail with that cancellation; it stays open and takes the outcome of the replacement.
  auto refreshing = transport->refreshConnection();
  loop.runUntilIdle();
  EXPECT_TRUE(first->abort.isCancelled());
  EXPECT_FALSE(connecting.isDone());
  connector->accept();
  loop.resultOf(refreshing);
  loop.resultOf(connecting);
  EXPECT_TRUE(transport->isConnected());
}

TEST_F(WebSocketSignalingTransportTest, ConnectFailsWithTheReplacementsError) {
  auto connecting = transport->connect();
  loop.runUntilIdle();
  auto refreshing = transport->refreshConnection();
  loop.runUntilIdle();
  // This refuses the replacement, and both callers get that error, even though connect() was
  // called for the attempt before it.
  connector->refuse(std::make_exception_ptr(SocketException("Connection refused")));
  loop.runUntilIdle();
  EXPECT_EQ(errorText(connecting), "SocketException: Connection refused");
  EXPECT_EQ(errorText(refreshing), "SocketException: Connection refused");
}

TEST_F(WebSocketSignalingTransportTest, PendingSendsKeepAtMost256EntriesDroppingTheOldest) {
  auto socket = connectFirst();
  socket->drop();
  loop.runUntilIdle();
  // Sends m0 to m256, one more than the queue holds. The last one pushes out m0, so m1 to m256
  // remain and go out in their original order after the reconnect.
  for (int index = 0; index < 257; ++index) {
    ASSERT_FALSE(transport->send(envelope("m" + std::to_string(index))).hasError());
  }
  loop.advance(500ms);
  auto next = connector->accept();
  loop.runUntilIdle();
  ASSERT_EQ(next->sent().size(), 256u);
  EXPECT_EQ(next->sent().front(), wireText(envelope("m1")));
  EXPECT_EQ(next->sent().back(), wireText(envelope("m256")));
}

TEST_F(WebSocketSignalingTransportTest, PendingSendsKeepAtMost512KiB) {
  auto socket = connectFirst();
  socket->drop();
  loop.runUntilIdle();
  // Ten envelopes of 65,536 bytes are 655,360 bytes, while 512 KiB is 524,288, exactly eight of
  // them. big0 and big1 are therefore dropped, long before the limit of 256 entries matters.
  for (int index = 0; index < 10; ++index) {
    ASSERT_FALSE(transport->send(envelopeOfSize("big" + std::to_string(index), 65'536)).hasError());
  }
  loop.advance(500ms);
  auto next = connector->accept();
  loop.runUntilIdle();
  ASSERT_EQ(next->sent().size(), 8u);
  EXPECT_EQ(next->sent().front(), wireText(envelopeOfSize("big2", 65'536)));
  EXPECT_EQ(next->sent().back(), wireText(envelopeOfSize("big9", 65'536)));
}

TEST_F(WebSocketSignalingTransportTest, SendsAtMost64KiBCheckedBeforeAnyState) {
  const auto largest = envelopeOfSize("largest", 65'536);
  const auto tooLarge = envelopeOfSize("too-large", 65'537);
  // Not connected yet, but the size error is the one reported, so the size is checked first.
  auto early = transport->send(tooLarge);
  EXPECT_EQ(errorText(early),
            "ProtocolFormatException: WebSocket signaling payload exceeds 64 KiB");
  // Before the first connection nothing is queued: an envelope of allowed size fails too. Queueing
  // applies only while a lost connection is being restored.
  EXPECT_EQ(errorText(transport->send(largest)), "Bad state: Signaling is not connected");

  auto socket = connectFirst();
  EXPECT_FALSE(transport->send(largest).hasError());
  EXPECT_TRUE(transport->send(tooLarge).hasError());
  // Exactly 65,536 bytes go through, and the envelope one byte larger never reached the socket.
  EXPECT_EQ(socket->sent(), std::vector<std::string>{wireText(largest)});

  (void)transport->close();
  EXPECT_EQ(errorText(transport->send(largest)), "Bad state: Signaling is not connected");
}

TEST_F(WebSocketSignalingTransportTest, UnreadableFramesAreErrorEventsAndTheSocketStaysOpen) {
  auto socket = connectFirst();
  socket->receiveText(wireText(envelopeOfSize("text-too-large", 65'537)));
  socket->receiveText(wireText(envelope("first")));
  // Binary frames are read as JSON text like text frames and have the same limit.
  socket->receiveBinary(wireText(envelopeOfSize("binary-largest", 65'536)));
  socket->receiveBinary(std::string(65'537, 'x'));
  // The byte C3 starts a two-byte UTF-8 sequence and 28 cannot continue one, so this frame fails
  // before its JSON matters.
  socket->receiveBinary("{\"version\":1,\"sessionId\":\"\xC3\x28\"}");
  socket->receiveText("[1,2]");
  socket->receiveText("{\"version\":");
  // A complete JSON object that is refused only when it is read as an envelope, unlike the cut-off
  // text before it.
  socket->receiveText("{\"version\":2}");
  socket->receiveText(wireText(envelope("last")));
  loop.runUntilIdle();

  // Nine frames give three messages and six errors. The good frames between and after the bad ones
  // show that one error does not stop the reading.
  EXPECT_THAT(received, ::testing::ElementsAre("first", "binary-largest", "last"));
  ASSERT_EQ(receiveErrors.size(), 6u);
  EXPECT_EQ(receiveErrors[0],
            "ProtocolFormatException: WebSocket signaling payload exceeds 64 KiB");
  EXPECT_EQ(receiveErrors[1],
            "ProtocolFormatException: WebSocket signaling payload exceeds 64 KiB");
  EXPECT_THAT(receiveErrors[2], ::testing::HasSubstr("UTF-8"));
  EXPECT_EQ(receiveErrors[3],
            "ProtocolFormatException: WebSocket signaling payload must be a JSON object");
  // StartsWith is needed because "ProtocolFormatException" also contains "FormatException", so a
  // substring check could not tell the two apart.
  EXPECT_THAT(receiveErrors[4], ::testing::StartsWith("FormatException"));
  EXPECT_THAT(receiveErrors[5], ::testing::StartsWith("ProtocolFormatException"));
  EXPECT_TRUE(transport->isConnected());
  EXPECT_FALSE(socket->ended());
}

TEST_F(WebSocketSignalingTransportTest, CloseDuringAnAttemptFailsItAndClosesOnce) {
  bool messagesDone = false;
  // A second listener with empty message and error callbacks, there only to see the stream end.
  auto doneSubscription =
      transport->messages().listen({}, {}, [&messagesDone] { messagesDone = true; });
  auto connecting = transport->connect();
  loop.runUntilIdle();
  auto closing = transport->close();
  auto again = transport->close();
  loop.runUntilIdle();
  EXPECT_TRUE(closing.isDone());
  EXPECT_TRUE(again.isDone());
  // The caller of connect() gets an error of its own for the cancelled attempt, and the states go
  // straight from connecting to closed without a failed in between.
  EXPECT_EQ(errorText(connecting), "Bad state: The signaling connection attempt was cancelled");
  EXPECT_TRUE(connector->last()->abort.isCancelled());
  EXPECT_THAT(states, ::testing::ElementsAre(State::connecting, State::closed));
  EXPECT_TRUE(messagesDone);
  EXPECT_EQ(errorText(transport->connect()), "Bad state: The signaling transport is closed");
}

TEST_F(WebSocketSignalingTransportTest, CloseRetiresTheCurrentSocketWithoutACloseEvent) {
  auto socket = connectFirst();
  loop.resultOf(transport->close());
  ASSERT_EQ(socket->closeCalls().size(), 1u);
  // An ordinary close sends no code, whereas a socket replaced by a refresh is closed with 4001.
  EXPECT_EQ(socket->closeCalls()[0].code, std::nullopt);
  EXPECT_TRUE(closes.empty());
  EXPECT_THAT(states, ::testing::ElementsAre(State::closed));
  // Long enough for any reconnect delay to run out; the count stays at the one request of
  // connectFirst().
  loop.advance(60s);
  EXPECT_EQ(connector->requests().size(), 1u);
}

}  // namespace
}  // namespace orvane::session
