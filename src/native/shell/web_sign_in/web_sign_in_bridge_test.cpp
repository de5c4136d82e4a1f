/*
 * Runs the whole sign-in through a pair of connected messengers, from the library's method call to
 * its reply, with a fake loop, a recording sheet and a fake browser opener. A test calls a method,
 * lets the loop run so that the message arrives, then acts as the browser, the user or the clock
 * and reads the answer. Browser callbacks enter through signIn.callbacks, as they do outside
 * tests. Replies move only when the loop runs, which is why nearly every step is followed by
 * runUntilIdle.
 */
#include "native/shell/web_sign_in/web_sign_in_bridge.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;

// State, operation id and receipt are all 43 characters long but use different letters, so a
// mix-up between them would show in a comparison.
const std::string kBridgeState(43, 'S');
const std::string kBridgeOperation(43, 'o');
const std::string kBridgeReceipt(43, 'r');

Value authenticateArguments(const std::string& operationId = kBridgeOperation) {
  return Value(ValueMap{
      {"operationId", Value(operationId)},
      {"authorizationUrl", Value("https://id.example.test/v1/auth/apple/web/authorize?challengeId="
                                 "7c9e6679-7425-40de-944b-e07fc1f90ae7&state=" + kBridgeState)},
      {"serverOrigin", Value("https://id.example.test")},
      {"state", Value(kBridgeState)}});
}

std::string receiptCallback() { return "orvane-auth://apple/callback?receipt=" + kBridgeReceipt + "&state=" + kBridgeState; }

// Draws nothing: it counts the calls and keeps the cancel handler, which a test calls to play the
// user pressing Cancel.
struct RecordingSheet final : SignInSheet {
  std::function<void()> onCancel;
  int shown = 0;
  int dismissed = 0;
  void show(std::function<void()> cancel) override {
    ++shown;
    onCancel = std::move(cancel);
  }
  void dismiss() override { ++dismissed; }
};

// The order of the members matters. signIn is last and so destroyed first, while the loop, the
// sheet and the values its callbacks reach through this still exist; the bridge's destructor may
// yet end a pending sign-in.
struct WebSignIn : ::testing::Test {
  FakeLoop loop;
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  std::shared_ptr<RecordingSheet> sheet = std::make_shared<RecordingSheet>();
  std::vector<std::string> opened;
  bool visible = true;
  // What the opener reports for the next page it opens.
  Completer<void> opening;
  BrowserSignIn signIn;

  WebSignIn() {
    std::tie(library, native) = Messenger::createPair();
    // By default the opener succeeds at once; a test that needs it slow or failing replaces
    // opening before it calls "authenticate".
    opening.complete();
    // The future is taken when a page is opened, so replacing opening later does not affect a page
    // already opened.
    signIn = registerBrowserSignIn(native, [this] { return visible; }, sheet, [this](std::string address) {
      opened.push_back(std::move(address));
      return opening.future();
    });
  }

  Future<Value> call(const std::string& method, Value arguments) {
    return MethodChannel(library, kWebSignInChannel).invokeMethod(method, std::move(arguments));
  }

  // Expects a finished reply. It also checks that the message is the same fixed text whatever the
  // code, and returns "no error" for a value. Exceptions of another type pass through and fail the
  // test.
  static std::string errorCode(const Future<Value>& reply) {
    try {
      reply.get();
    } catch (const PlatformException& error) {
      EXPECT_EQ(error.platformMessage(), "Apple sign-in could not complete.");
      return error.code();
    }
    return "no error";
  }
};

TEST_F(WebSignIn, CallbackThroughTheRouterAnswersWithTheReceipt) {
  auto reply = call("authenticate", authenticateArguments());
  loop.runUntilIdle();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(sheet->shown, 1);
  // Opening the page is not an answer; the reply waits for the callback.
  EXPECT_FALSE(reply.isDone());
  signIn.callbacks->deliver(receiptCallback());
  EXPECT_EQ(loop.resultOf(reply), Value(ValueMap{{"receipt", Value(kBridgeReceipt)}, {"state", Value(kBridgeState)}}));
  EXPECT_EQ(sheet->dismissed, 1);
}

// Neither start gets as far as a session: the first lacks three of its four arguments, the second
// has a hidden window. No sheet and no timer may be left behind.
TEST_F(WebSignIn, RefusedStartsAnswerAtOnce) {
  auto invalid = call("authenticate", Value(ValueMap{{"operationId", Value(kBridgeOperation)}}));
  loop.runUntilIdle();
  EXPECT_EQ(errorCode(invalid), "apple_web_invalid_request");

  visible = false;
  auto hidden = call("authenticate", authenticateArguments());
  loop.runUntilIdle();
  EXPECT_EQ(errorCode(hidden), "apple_web_unavailable");
  EXPECT_EQ(sheet->shown, 0);
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(WebSignIn, AnOpenerThatFindsNoBrowserEndsTheSignInAsUnavailable) {
  // An unfinished completer holds the opener between success and failure, so the state in between
  // can be checked.
  opening = Completer<void>();
  auto reply = call("authenticate", authenticateArguments());
  loop.runUntilIdle();
  // The sheet stands while the opener may still fail.
  EXPECT_EQ(sheet->shown, 1);
  EXPECT_FALSE(reply.isDone());
  opening.completeError(StateError("xdg-open failed with exit code 3"));
  loop.runUntilIdle();
  EXPECT_EQ(errorCode(reply), "apple_web_unavailable");
  EXPECT_EQ(sheet->dismissed, 1);
  // The time-out timer must go with the sign-in, or it would fire into a later one.
  EXPECT_EQ(loop.pendingTimers(), 0u);

  // An opener still running has opened the page: the sign-in waits.
  opening = Completer<void>();
  auto next = call("authenticate", authenticateArguments());
  loop.runUntilIdle();
  EXPECT_FALSE(next.isDone());
  signIn.callbacks->deliver(receiptCallback());
  loop.runUntilIdle();
  EXPECT_FALSE(next.hasError());
  // The opener finishes after its sign-in has been answered, and this late success must pass
  // without effect.
  opening.complete();
  loop.runUntilIdle();
}

// Both calls are queued before the loop runs. "nonsense" gives busy, not invalid request, so the
// running sign-in is checked before the arguments are read.
TEST_F(WebSignIn, BusyEvenForInvalidArgumentsAndTheFirstGoesOn) {
  auto first = call("authenticate", authenticateArguments());
  auto second = call("authenticate", Value("nonsense"));
  loop.runUntilIdle();
  EXPECT_EQ(errorCode(second), "apple_web_busy");
  signIn.callbacks->deliver(receiptCallback());
  loop.runUntilIdle();
  EXPECT_TRUE(first.isDone());
  EXPECT_FALSE(first.hasError());
}

TEST_F(WebSignIn, CancelMatchesOnlyThePendingOperation) {
  auto reply = call("authenticate", authenticateArguments());
  loop.runUntilIdle();
  // An id that is not the pending one is no error: the call gets an empty reply and the sign-in
  // goes on.
  EXPECT_EQ(loop.resultOf(call("cancel", Value(ValueMap{{"operationId", Value("other")}}))), Value());
  EXPECT_FALSE(reply.isDone());
  // Without an id the arguments cannot be read, which is an error even though a sign-in is
  // pending.
  auto bad = call("cancel", Value(ValueMap{}));
  loop.runUntilIdle();
  EXPECT_EQ(errorCode(bad), "apple_web_invalid_request");
  EXPECT_EQ(loop.resultOf(call("cancel", Value(ValueMap{{"operationId", Value(kBridgeOperation)}}))), Value());
  EXPECT_EQ(errorCode(reply), "apple_web_cancelled");
  EXPECT_EQ(sheet->dismissed, 1);
}

// Two ways to end as cancelled, one after the other; the second start also proves that the first
// left the coordinator free.
TEST_F(WebSignIn, SheetCancelAndWindowCloseEndAsCancelled) {
  auto byUser = call("authenticate", authenticateArguments());
  loop.runUntilIdle();
  sheet->onCancel();
  loop.runUntilIdle();
  EXPECT_EQ(errorCode(byUser), "apple_web_cancelled");

  auto byWindow = call("authenticate", authenticateArguments());
  loop.runUntilIdle();
  signIn.bridge->windowWillClose();
  loop.runUntilIdle();
  EXPECT_EQ(errorCode(byWindow), "apple_web_cancelled");
}

TEST_F(WebSignIn, TimesOutAfter600SecondsAndDropsTheLateCallback) {
  auto reply = call("authenticate", authenticateArguments());
  loop.runUntilIdle();
  // 599 seconds leave the reply open and one more makes the 600 of the time-out, which pins the
  // limit to the second.
  loop.advance(599s);
  EXPECT_FALSE(reply.isDone());
  loop.advance(1s);
  EXPECT_EQ(errorCode(reply), "apple_web_timeout");
  EXPECT_EQ(sheet->dismissed, 1);

  // The late callback finds nothing, and a new sign-in is not touched by it.
  auto next = call("authenticate", authenticateArguments());
  loop.runUntilIdle();
  signIn.callbacks->deliver("orvane-auth://apple/callback?error=cancelled&state=" + kBridgeState);
  loop.runUntilIdle();
  EXPECT_EQ(errorCode(next), "apple_web_cancelled") << "the router reaches only the running session";
}

// Uses a session of its own, so the completion can be kept and called after the sign-in is over.
// BrowserSession takes no part here.
TEST_F(WebSignIn, LateSessionCompletionAfterTimeOutIsDropped) {
  SessionCompletion kept;
  // This registration takes the channel over from the fixture's. The local pointer must live to
  // the end of the test, because the handler holds the bridge weakly.
  auto bridge = WebSignInBridge::registerWith(
      native, [] { return true; },
      [&](const SignInRequest&, SessionCompletion completion) -> std::shared_ptr<SignInSession> {
        // Starts successfully and then does nothing, so time is the one thing that can end this
        // sign-in.
        struct Idle final : SignInSession {
          bool start() override { return true; }
          void cancel() override {}
        };
        kept = std::move(completion);
        return std::make_shared<Idle>();
      });
  auto reply = call("authenticate", authenticateArguments());
  loop.runUntilIdle();
  loop.advance(600s);
  EXPECT_EQ(errorCode(reply), "apple_web_timeout");
  kept(receiptCallback(), std::nullopt);
  loop.runUntilIdle();
  // Only one answer was ever written; a second would have thrown StateError.
  EXPECT_EQ(errorCode(reply), "apple_web_timeout");
}

// A callback that does not carry the pending state must neither end the sign-in nor take down the
// sheet, whatever else it says.
TEST_F(WebSignIn, CallbacksWithoutThePendingStateAreIgnored) {
  auto reply = call("authenticate", authenticateArguments());
  loop.runUntilIdle();
  const std::string other(43, 'T');
  // The near misses rule out a plain text search: one state has an "x" appended, one item is named
  // "xstate", and one state stands in the fragment rather than the query.
  for (const std::string& forged : {
           "orvane-auth://apple/callback?error=cancelled&state=" + other,
           "orvane-auth://apple/callback?receipt=" + kBridgeReceipt + "&state=" + other,
           "orvane-auth://apple/callback?receipt=" + kBridgeReceipt,
           "orvane-auth://apple/callback?receipt=" + kBridgeReceipt + "&state=" + kBridgeState + "x",
           "orvane-auth://apple/callback?receipt=" + kBridgeReceipt + "&xstate=" + kBridgeState,
           "orvane-auth://apple/callback#state=" + kBridgeState,
           std::string("not a url"),
       }) {
    signIn.callbacks->deliver(forged);
    // Runs after each callback, so that a wrongly accepted one fails on its own row.
    loop.runUntilIdle();
    EXPECT_FALSE(reply.isDone()) << forged;
  }
  EXPECT_EQ(sheet->dismissed, 0);
  // The real callback still works after all the ignored ones.
  signIn.callbacks->deliver(receiptCallback());
  EXPECT_EQ(loop.resultOf(reply), Value(ValueMap{{"receipt", Value(kBridgeReceipt)}, {"state", Value(kBridgeState)}}));
}

// The counterpart of the test above: once the state matches, the callback ends the sign-in even
// when it is malformed. The repeated state shows the two stages, as the first check finds the
// state and exactQueryItems then refuses the second item of that name.
TEST_F(WebSignIn, ACallbackWithThePendingStateIsHeldToEveryRule) {
  struct Row {
    std::string callback;
    std::string code;
  };
  const std::vector<Row> rows{
      {"orvane-auth://apple/callback?error=cancelled&state=" + kBridgeState, "apple_web_cancelled"},
      {"orvane-auth://apple/callback?error=provider_failed&state=" + kBridgeState, "apple_web_failed"},
      {"orvane-auth://apple/callback?receipt=short&state=" + kBridgeState, "apple_web_invalid_callback"},
      {"orvane-auth://Apple/callback?receipt=" + kBridgeReceipt + "&state=" + kBridgeState, "apple_web_invalid_callback"},
      {"orvane-auth://apple/callback?receipt=" + kBridgeReceipt + "&error=cancelled&state=" + kBridgeState,
       "apple_web_invalid_callback"},
      {"orvane-auth://apple/callback?state=" + kBridgeState + "&state=" + kBridgeState, "apple_web_invalid_callback"},
  };
  // Each row starts a new sign-in, which works only because the row before it ended its own.
  for (const auto& row : rows) {
    auto reply = call("authenticate", authenticateArguments());
    loop.runUntilIdle();
    signIn.callbacks->deliver(row.callback);
    loop.runUntilIdle();
    EXPECT_EQ(errorCode(reply), row.code) << row.callback;
  }
}

TEST_F(WebSignIn, TeardownAnswersThePendingSignInAsUnavailable) {
  auto reply = call("authenticate", authenticateArguments());
  loop.runUntilIdle();
  // The fixture holds the one strong pointer, so the reset runs the destructor, which ends the
  // pending sign-in.
  signIn.bridge.reset();
  loop.runUntilIdle();
  EXPECT_EQ(errorCode(reply), "apple_web_unavailable");
  // Good arguments, yet the answer is unavailable: the handler is still on the channel but can no
  // longer lock its weak pointer.
  auto after = call("cancel", Value(ValueMap{{"operationId", Value(kBridgeOperation)}}));
  loop.runUntilIdle();
  EXPECT_EQ(errorCode(after), "apple_web_unavailable");
}

TEST_F(WebSignIn, OtherMethodsAreNotImplemented) {
  auto reply = call("other", Value());
  loop.runUntilIdle();
  // The reply is read directly, since this exception is not the PlatformException that errorCode
  // catches.
  EXPECT_THROW(reply.get(), MissingPluginException);
}

}  // namespace
}  // namespace orvane::shell
