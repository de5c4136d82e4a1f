/*
 * Drives the shutdown on a fake loop, so that time passes only by advance() and a wait can be
 * examined half way. Steps and the final callback write to one list, events, which makes their
 * order visible; reported failures go to problems. heldStep is completed by hand and stands for a
 * step that is still working.
 */
#include "native/shell/main/orderly_shutdown.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;

struct Shutdown : ::testing::Test {
  FakeLoop loop;
  std::vector<std::string> events;
  std::vector<std::string> problems;
  Completer<void> heldStep;

  ShutdownStep recorded(std::string name) {
    return {name, [this, name] {
              events.push_back(name);
              return makeReadyFuture();
            }};
  }

  std::shared_ptr<OrderlyShutdown> make(std::vector<ShutdownStep> steps) {
    return OrderlyShutdown::create(
        std::move(steps), [this] { events.push_back("finished"); },
        [this](const std::string& line) { problems.push_back(line); }, 5s);
  }
};

TEST_F(Shutdown, StepsRunInOrderEachAfterThePreviousHasFinishedAndThenTheProgramFinishes) {
  auto shutdown = make({{"sessions",
                         [this] {
                           events.push_back("sessions");
                           return heldStep.future();
                         }},
                        recorded("input"), recorded("log")});
  shutdown->request();
  loop.runUntilIdle();
  // The held step has started, and nothing after it has.
  EXPECT_EQ(events, std::vector<std::string>{"sessions"});
  heldStep.complete();
  loop.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"sessions", "input", "log", "finished"}));
  EXPECT_TRUE(problems.empty());
}

TEST_F(Shutdown, AFailingThrowingOrOverrunningStepIsReportedAndTheNextStillRuns) {
  auto shutdown = make({{"sessions", [] { return makeFailedFuture<void>(std::make_exception_ptr(StateError("engine gone"))); }},
                        {"input", []() -> Future<void> { throw ArgumentError("no bridge"); }},
                        {"capture", [this] { return heldStep.future(); }},
                        recorded("log")});
  shutdown->request();
  loop.runUntilIdle();
  // The first two steps have failed already but record nothing, and the third is held, so log has
  // not begun.
  EXPECT_TRUE(events.empty());
  // 5s is exactly the limit given in make(): it ends the wait for the third step, and log and
  // finished follow.
  loop.advance(5s);
  EXPECT_EQ(events, (std::vector<std::string>{"log", "finished"}));
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find("sessions: "), std::string::npos);
  EXPECT_NE(problems[0].find("engine gone"), std::string::npos);
  EXPECT_NE(problems[1].find("no bridge"), std::string::npos);
  EXPECT_NE(problems[2].find("capture did not finish in time"), std::string::npos);
  // The overdue step finishes after all: its result is dropped and nothing runs a second time.
  heldStep.complete();
  loop.runUntilIdle();
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(Shutdown, ASecondRequestWhileOneRunsChangesNothing) {
  auto shutdown = make({{"sessions",
                         [this] {
                           events.push_back("sessions");
                           return heldStep.future();
                         }}});
  shutdown->request();
  shutdown->request();
  loop.runUntilIdle();
  heldStep.complete();
  loop.runUntilIdle();
  // This third request comes after the end; requested_ still stands, so sessions is not run again.
  shutdown->request();
  loop.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"sessions", "finished"}));
  EXPECT_TRUE(shutdown->requested());
}

}  // namespace
}  // namespace orvane::shell
