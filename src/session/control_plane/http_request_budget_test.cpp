/*
 * Drives a request budget on a fake loop, where time moves only when a test advances it, so
 * deadlines can be checked to the microsecond. Completers stand for stages still at work, and
 * counters or lists captured by the hooks show when and how often they ran. Route classes and
 * request ids are checked apart from the fixture.
 */
#include "session/control_plane/http_request_budget.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/async/fake/fake_loop.h"
#include "core/async/timer.h"
#include "session/testing/session_test_support.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using testing::failureOf;

class HttpRequestBudgetTest : public ::testing::Test {
 protected:
  // Declared before the budget, whose constructor reads the current loop's time; members are built
  // in this order and destroyed in reverse.
  FakeLoop loop;
  std::shared_ptr<HttpRequestBudget> budget =
      HttpRequestBudget::create(20s, "GET", "/v1/pairings/p1");
};

TEST_F(HttpRequestBudgetTest, AStageThatOutlivesTheDeadlineFailsAndCancelsTheBudget) {
  int hookRuns = 0;
  budget->onCancel([&] { ++hookRuns; });
  Completer<std::string> token;
  const auto first = budget->wait<std::string>("token", [&] { return token.future(); });
  // The stage starts with the full 20 seconds, so one microsecond before the deadline it must
  // still be pending.
  loop.advance(20s - 1us);
  EXPECT_FALSE(first.isDone());
  loop.advance(1us);
  EXPECT_EQ(failureOf<TimeoutException>(first), "Control request deadline exceeded");
  EXPECT_EQ(hookRuns, 1);
  EXPECT_TRUE(budget->isCancelled());

  // The action ends after its stage has failed. The stage must ignore this and not complete its
  // future a second time.
  token.complete("late");
  loop.runUntilIdle();

  bool started = false;
  // With no time left, wait fails before it calls the action. It also calls cancel again, which
  // must not run the hook a second time.
  const auto next = budget->wait<int>("sign", [&] {
    started = true;
    return makeReadyFuture(1);
  });
  loop.runUntilIdle();
  EXPECT_FALSE(started);
  EXPECT_EQ(failureOf<TimeoutException>(next), "Control request deadline exceeded");
  EXPECT_EQ(hookRuns, 1);
  try {
    next.get();
  } catch (const TimeoutException& error) {
    // The error reports the full budget, although this stage had no time left.
    EXPECT_EQ(error.duration(), std::chrono::microseconds(20s));
  }
}

TEST_F(HttpRequestBudgetTest, AStageThatCompletesAfterACancelFails) {
  Completer<int> action;
  const auto stage = budget->wait<int>("headers", [&] { return action.future(); });
  // The deadline is still far off, so the message tells a cancel from a timeout. The action's
  // value 200 is dropped because the flag is checked when the action ends.
  budget->cancel();
  action.complete(200);
  loop.runUntilIdle();
  EXPECT_EQ(failureOf<TimeoutException>(stage), "Control request was cancelled");
}

TEST_F(HttpRequestBudgetTest, PassesValuesAndFailuresOfStagesThrough) {
  EXPECT_EQ(loop.resultOf(budget->wait<int>("sign", [] { return makeReadyFuture(7); })), 7);
  // This action throws before it returns a future; wait must turn that into a failed future and
  // not let it escape to the caller.
  const auto failed =
      budget->wait<int>("connect", []() -> Future<int> { throw StateError("boom"); });
  loop.runUntilIdle();
  EXPECT_EQ(failureOf<StateError>(failed), "boom");
  // A stage's own failure leaves the budget usable for further stages.
  EXPECT_FALSE(budget->isCancelled());
  loop.advance(5s);
  EXPECT_EQ(budget->remaining(), 15s);
}

TEST_F(HttpRequestBudgetTest, HooksRunOnceInOrderAndNeverAfterFinish) {
  std::vector<int> runs;
  budget->onCancel([&] { runs.push_back(1); });
  // The failing hook sits in the middle, so the 3 in the list proves that later hooks still run.
  budget->onCancel([&] { throw StateError("hook failed"); });
  budget->onCancel([&] { runs.push_back(3); });
  budget->cancel();
  budget->cancel();
  EXPECT_EQ(runs, (std::vector<int>{1, 3}));
  budget->onCancel([&] { runs.push_back(4); });
  EXPECT_EQ(runs, (std::vector<int>{1, 3, 4})) << "a hook added after the cancel runs at once";

  auto finished = HttpRequestBudget::create(20s, "GET", "/");
  bool ran = false;
  finished->onCancel([&] { ran = true; });
  finished->finish();
  finished->cancel();
  EXPECT_FALSE(ran);
}

TEST(HttpRequestBudgetRoutes, ClassifiesPathsAsWritten) {
  // The near misses matter most: "%2F" does not split a segment, "/confirm" adds one, and
  // "turn-credentials" lacks the slash before "credentials".
  const struct {
    const char* path;
    const char* route;
  } cases[] = {
      {"/v1/devices/mac-1/remote-access", "remote-access"},
      {"/v1/hosts", "hosts"},
      {"/v1/hosts/h1/connect", "connect-host"},
      {"/v1/pairings/p1/rooms/current", "join-room"},
      {"/v1/pairings/p1", "pairing-status"},
      {"/v1/pairings/a%2Fb", "pairing-status"},
      {"/v1/pairings/p1/confirm", "other"},
      {"/v1/accounts/me/credentials", "credentials"},
      {"/v1/sessions/s1/turn-credentials", "other"},
      {"/V1/hosts", "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpRequestBudget::routeOf(c.path), c.route) << c.path;
  }
  // routeOf is static and needs no loop, but create reads the current loop's clock.
  FakeLoop loop;
  EXPECT_EQ(
      HttpRequestBudget::create(20s, "GET", "https://example.org/v1/hosts?x=1")->requestRoute(),
      "hosts");
}

TEST(HttpRequestBudgetIds, AreFreshLowerCaseHex) {
  FakeLoop loop;
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    const auto id = HttpRequestBudget::create(20s, "GET", "/")->requestId();
    EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-f]{32}$"))) << id;
    // The set drops duplicates, so a size of 20 means that no id was repeated.
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 20u);
}

}  // namespace
}  // namespace orvane::session
