/*
 * Drives the fakes on a simulated loop, with no network. The first test ends three attempts in
 * three ways; the second follows one socket through a server close and another through a held
 * client close.
 */
#include "platform/fake/fake_websocket.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"

namespace orvane::platform::testing {
namespace {

using namespace std::chrono_literals;

TEST(FakeWebSocketConnector, AttemptsWaitForTheTestTimeOutOrAreCancelled) {
  FakeLoop loop;
  FakeWebSocketConnector connector;
  WebSocketConnectOptions options;
  options.timeout = 4s;
  options.headers = {{"Authorization", "Bearer t"}};
  auto first = connector.connect("wss://signal/a", options);
  auto second = connector.connect("wss://signal/b", options);
  WebSocketConnectOptions cancellable;
  auto third = connector.connect("wss://signal/c", cancellable);
  ASSERT_EQ(connector.attempts().size(), 3u);
  EXPECT_EQ(connector.attempts()[0]->options.headers, options.headers);

  auto socket = connector.accept(0);
  EXPECT_EQ(loop.resultOf(first), socket);
  // The connector holds a copy of these options, so cancelling here relies on copies sharing their
  // cancellation state. The first two attempts use other options and are unaffected.
  cancellable.cancellation.cancel();
  EXPECT_THROW(loop.resultOf(third), ConnectionAbortedException);
  // Reaches the second attempt's limit of 4 s; by now the other two have ended.
  loop.advance(4s);
  try {
    loop.resultOf(second);
    FAIL() << "expected a time-out";
  } catch (const TimeoutException& e) {
    EXPECT_EQ(e.message(), "WebSocket connection timed out");
  }
}

TEST(FakeWebSocket, DeliversFramesAndReportsHowItEnded) {
  FakeLoop loop;
  FakeWebSocket socket;
  std::vector<std::string> texts;
  bool done = false;
  auto subscription = socket.messages().listen([&](const WebSocketMessage& m) { texts.push_back(m.data); }, {},
                                               [&] { done = true; });
  socket.receiveText("a");
  socket.sendText("out");
  socket.serverClose(4004, "expired");
  // Lets the loop deliver the frame and then the end of the stream.
  loop.runUntilIdle();
  EXPECT_EQ(texts, std::vector<std::string>{"a"});
  EXPECT_TRUE(done);
  EXPECT_EQ(socket.closeCode(), 4004);
  EXPECT_EQ(socket.sent(), std::vector<std::string>{"out"});
  EXPECT_THROW(socket.sendText("late"), StateError);

  FakeWebSocket held;
  held.holdCloseHandshake(true);
  auto closing = held.close(4001, "Replaced by a newer connection");
  loop.runUntilIdle();
  EXPECT_FALSE(closing.isDone());
  EXPECT_EQ(held.clientCloseCode(), 4001);
  held.drop();
  loop.resultOf(closing);
  // 4001 was the client's code; drop() brings no close frame, so the server's code stays unset.
  EXPECT_EQ(held.closeCode(), std::nullopt);
}

}  // namespace
}  // namespace orvane::platform::testing
