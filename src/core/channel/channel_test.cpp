/*
 * Exercises method and event channels over a connected pair of messenger endpoints, with both
 * sides in one process. A test installs a handler on one endpoint, calls or listens from the
 * other, and then runs the fake loop, because nothing is delivered until the loop turns. The tests
 * cover delivery order, handler removal by token, the translation of errors, and the start and end
 * of listening.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/fake/fake_loop.h"
#include "core/channel/event_channel.h"
#include "core/channel/method_channel.h"

namespace orvane {
namespace {

// Gives each test its own loop and endpoint pair. The endpoints refer to each other weakly, so
// these members keep both alive. The loop is declared first and so is destroyed after them.
struct Channels : ::testing::Test {
  FakeLoop loop;
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  Channels() { std::tie(library, native) = Messenger::createPair(); }
};

TEST_F(Channels, CallsReachTheOtherSideAndReplyInALaterTurn) {
  MethodChannel native_side(native, "bridge");
  MethodChannel library_side(library, "bridge");
  std::vector<std::string> log;
  native_side.setMethodCallHandler([&](const MethodCall& call) -> Future<Value> {
    log.push_back("handled " + call.method);
    return makeReadyFuture(Value(call.arguments.asInt() + 1));
  });
  auto reply = library_side.invokeMethod("add", Value(41));
  // Sending only queues the call, so neither the handler nor the reply has run when invokeMethod
  // returns.
  EXPECT_TRUE(log.empty());  // not even the handler runs synchronously
  EXPECT_FALSE(reply.isDone());
  EXPECT_EQ(loop.resultOf(reply), Value(42));
  EXPECT_EQ(log, std::vector<std::string>{"handled add"});
}

TEST_F(Channels, SameNameServesBothDirectionsIndependently) {
  // The channel object is a temporary, yet its handler stays: it is stored in the endpoint, and
  // MethodChannel does not remove it on destruction.
  MethodChannel(native, "app").setMethodCallHandler(
      [](const MethodCall&) -> Future<Value> { return makeReadyFuture(Value("from native")); });
  MethodChannel(library, "app").setMethodCallHandler(
      [](const MethodCall&) -> Future<Value> { return makeReadyFuture(Value("from library")); });
  // A call made from the library endpoint is answered by the handler on the native one, and the
  // other way round, although both use the same name.
  EXPECT_EQ(loop.resultOf(MethodChannel(library, "app").invokeMethod("m")), Value("from native"));
  EXPECT_EQ(loop.resultOf(MethodChannel(native, "app").invokeMethod("m")), Value("from library"));
}

TEST_F(Channels, RemovingByTokenLeavesALaterHandlerInPlace) {
  MethodChannel channel(library, "app");
  auto answer = [](const char* text) {
    return [text](const MethodCall&) -> Future<Value> { return makeReadyFuture(Value(text)); };
  };
  // The second installation replaces the first under the same name and gets a new token, so the
  // first token no longer matches.
  const auto first = channel.setMethodCallHandler(answer("first"));
  const auto second = channel.setMethodCallHandler(answer("second"));
  EXPECT_NE(first, second);

  // The first installer leaves: the handler installed after it stays.
  EXPECT_FALSE(channel.removeMethodCallHandler(first));
  EXPECT_EQ(loop.resultOf(MethodChannel(native, "app").invokeMethod("m")), Value("second"));

  EXPECT_TRUE(channel.removeMethodCallHandler(second));
  EXPECT_FALSE(library->hasHandler("app"));
  // The entry is already gone, so a repeated removal reports false.
  EXPECT_FALSE(channel.removeMethodCallHandler(second));
  EXPECT_THROW(loop.resultOf(MethodChannel(native, "app").invokeMethod("m")), MissingPluginException);
}

TEST_F(Channels, ErrorsMapToPlatformAndMissingPluginExceptions) {
  MethodChannel library_side(library, "bridge");
  try {
    // No handler is installed yet, so this failure comes from the channel lookup; the "unknown"
    // case below comes from a handler that throws.
    loop.resultOf(library_side.invokeMethod("listSources"));
    // Reached only when nothing was thrown, so a call that wrongly succeeds fails the test.
    FAIL();
  } catch (const MissingPluginException& e) {
    EXPECT_EQ(e.toString(),
              "MissingPluginException(No implementation found for method listSources on channel bridge)");
  }

  // One handler covers the three kinds of failure: a PlatformException passes through with its
  // details, another error is wrapped, and a missing method is reported as such.
  MethodChannel(native, "bridge").setMethodCallHandler([](const MethodCall& call) -> Future<Value> {
    if (call.method == "denied") throw PlatformException("permission_denied", "No access", Value(7));
    if (call.method == "broken") throw StateError("internal");
    throw MissingPluginException(call.method);
  });
  try {
    loop.resultOf(library_side.invokeMethod("denied"));
    FAIL();
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "permission_denied");
    EXPECT_EQ(e.platformMessage(), "No access");
    EXPECT_EQ(e.details(), Value(7));
  }
  try {
    loop.resultOf(library_side.invokeMethod("broken"));
    FAIL();
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "error");
    // The wrapped error keeps the text form of StateError, with its "Bad state: " prefix, as the
    // message.
    EXPECT_EQ(e.platformMessage(), "Bad state: internal");
  }
  EXPECT_THROW(loop.resultOf(library_side.invokeMethod("unknown")), MissingPluginException);
}

TEST_F(Channels, EventChannelListensOnFirstAndCancelsOnLastListener) {
  EventChannel producer(native, "bridge/events");
  std::vector<std::string> log;
  // Empty until onListen runs, so it also shows whether the producer was told of the listener.
  std::optional<EventSink> sink;
  producer.setStreamHandler(StreamHandler{
      [&](const Value&, EventSink s) {
        log.push_back("listen");
        sink = s;
      },
      [&](const Value&) { log.push_back("cancel"); }});

  EventChannel consumer(library, "bridge/events");
  auto stream = consumer.receiveBroadcastStream();
  std::vector<Value> events;
  std::vector<std::string> errors;
  auto sub = stream.listen([&](const Value& v) { events.push_back(v); },
                           [&](std::exception_ptr e) {
                             // The error arrives as an exception_ptr, which has to be rethrown
                             // before its type and code can be read.
                             try {
                               std::rethrow_exception(e);
                             } catch (const PlatformException& p) {
                               errors.push_back(p.code());
                             }
                           });
  // The listen call travels through the loop like any other, so the producer has no sink before
  // this run.
  loop.runUntilIdle();
  ASSERT_TRUE(sink.has_value());
  sink->success(Value(ValueMap{{"available", Value(true)}}));
  sink->error("monitor_failed", "gone");
  sink->success(Value(1));
  loop.runUntilIdle();
  // The error between the two events did not end the stream: the value sent after it still
  // arrives.
  EXPECT_EQ(events, (std::vector<Value>{Value(ValueMap{{"available", Value(true)}}), Value(1)}));
  EXPECT_EQ(errors, std::vector<std::string>{"monitor_failed"});

  // Cancelling the only listener removes the consumer's handler and sends "cancel" to the
  // producer.
  sub.cancel();
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"listen", "cancel"}));
  // The send fails because the consumer's handler is gone, and the sink discards that failure.
  sink->success(Value(2));  // nobody listens: dropped quietly
  loop.runUntilIdle();
  EXPECT_EQ(events.size(), 2u);
}

}  // namespace
}  // namespace orvane
