/*
 * Checks stream delivery on a FakeLoop: events added to a controller wait as microtasks until the
 * loop runs, so a test can inspect or cancel a subscription between queueing and delivery. The
 * loop is built first because enqueueing looks up the thread's current loop. Handlers write to
 * locals declared before the subscription handles, so the locals outlive them.
 */
#include "core/async/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/fake/fake_loop.h"

namespace orvane {
namespace {

TEST(Stream, DeliversAsynchronouslyInOrderToEachListener) {
  FakeLoop loop;
  StreamController<int> controller;
  std::vector<std::string> log;
  auto a = controller.stream().listen([&](const int& v) { log.push_back("a" + std::to_string(v)); });
  controller.add(1);
  auto b = controller.stream().listen([&](const int& v) { log.push_back("b" + std::to_string(v)); });
  // Each subscription gets its own microtask, in the order of subscribing, so a2 is logged before
  // b2.
  controller.add(2);
  controller.addError(std::make_exception_ptr(StateError("x")));
  EXPECT_TRUE(log.empty());
  loop.runUntilIdle();
  // b subscribed after 1 was added and sees only 2; errors without a
  // handler go to the loop's hook.
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "b2"}));
}

TEST(Stream, CancelledSubscriptionReceivesNothingAlreadyQueued) {
  FakeLoop loop;
  StreamController<int> controller;
  std::vector<int> seen;
  bool done = false;
  auto sub = controller.stream().listen([&](const int& v) { seen.push_back(v); }, {}, [&] { done = true; });
  controller.add(1);
  controller.add(2);
  controller.close();
  // close() has emptied the controller's list, so this handle holds the last reference. Cancelling
  // frees the subscription, and the three queued microtasks (1, 2 and done) fail to lock their
  // weak pointers.
  sub.cancel();
  loop.runUntilIdle();
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(done);
}

TEST(Stream, CancelFromInsideAHandlerStopsTheRest) {
  FakeLoop loop;
  StreamController<int> controller;
  std::vector<int> seen;
  // Starts empty so that the handler can capture the handle it later cancels.
  StreamSubscription sub;
  sub = controller.stream().listen([&](const int& v) {
    seen.push_back(v);
    sub.cancel();
  });
  controller.add(1);
  // Queued before 1 is delivered; handling 1 then cancels the subscription, which leaves this
  // event's microtask nothing to deliver.
  controller.add(2);
  loop.runUntilIdle();
  EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(Stream, CloseDeliversDoneAfterQueuedEventsAndLateListenersGetDone) {
  FakeLoop loop;
  StreamController<int> controller;
  std::vector<std::string> log;
  auto sub = controller.stream().listen([&](const int& v) { log.push_back(std::to_string(v)); },
                                        {}, [&] { log.push_back("done"); });
  controller.add(1);
  controller.close();
  EXPECT_THROW(controller.add(2), StateError);
  // On a closed stream the listener never joins the list. It gets a Done of its own, queued behind
  // the microtasks for 1 and done.
  auto late = controller.stream().listen([&](const int&) { log.push_back("late event"); }, {},
                                         [&] { log.push_back("late done"); });
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"1", "done", "late done"}));
}

TEST(Stream, ListenAndCancelHooksFollowTheFirstAndLastListener) {
  FakeLoop loop;
  int listens = 0;
  int cancels = 0;
  StreamController<int> controller([&] { ++listens; }, [&] { ++cancels; });
  auto a = controller.stream().listen([](const int&) {});
  auto b = controller.stream().listen([](const int&) {});
  // The hook runs only when the list grows to exactly one entry, so the second listen adds
  // nothing.
  EXPECT_EQ(listens, 1);
  a.cancel();
  EXPECT_EQ(cancels, 0);
  b = StreamSubscription();  // dropping the handle cancels
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(controller.hasListener());
}

TEST(Stream, FirstTakesTheNextEventOrFailsWhenClosed) {
  FakeLoop loop;
  StreamController<std::string> controller;
  // The test keeps only the future: the subscription's handlers own the waiter, and the waiter
  // owns the subscription, until an event or done releases them.
  auto next = controller.stream().first();
  controller.add("one");
  controller.add("two");
  EXPECT_EQ(loop.resultOf(next), "one");
  EXPECT_FALSE(controller.hasListener());

  // No event is added after this call, so done arrives first and fails the future.
  auto never = controller.stream().first();
  controller.close();
  loop.runUntilIdle();
  EXPECT_THROW(never.get(), StateError);
}

TEST(Stream, DestroyedControllerStillDeliversWhatWasQueued) {
  FakeLoop loop;
  std::vector<int> seen;
  // Outlives the controller on purpose: the queued microtask holds a weak pointer, so once the
  // controller drops its list this handle alone keeps the subscription alive.
  StreamSubscription sub;
  {
    StreamController<int> controller;
    sub = controller.stream().listen([&](const int& v) { seen.push_back(v); });
    controller.add(5);
  }
  loop.runUntilIdle();
  EXPECT_EQ(seen, std::vector<int>{5});
}

}  // namespace
}  // namespace orvane
