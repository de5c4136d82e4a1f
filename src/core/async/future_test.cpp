#include "core/async/future.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/async/asio_loop.h"
#include "core/async/fake/fake_loop.h"
#include "core/async/spawn.h"
#include "core/async/timeout.h"
#include "core/async/timer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

Task<int> recordAround(std::vector<std::string>* log, Future<int> input) {
  log->push_back("started");
  int value = co_await input;
  log->push_back("resumed " + std::to_string(value));
  co_return value * 2;
}

TEST(Future, CoroutineStartsEagerlyAndResumesInAMicrotask) {
  FakeLoop loop;
  std::vector<std::string> log;
  auto task = recordAround(&log, makeReadyFuture(21));
  // Ran up to the await at once, but an already completed future still
  // resumes later, never synchronously.
  EXPECT_EQ(log, std::vector<std::string>{"started"});
  EXPECT_FALSE(task.isDone());
  EXPECT_EQ(loop.resultOf(task), 42);
  EXPECT_EQ(log, (std::vector<std::string>{"started", "resumed 21"}));
}

TEST(Future, MicrotasksRunBeforeTheNextMacrotask) {
  FakeLoop loop;
  std::vector<std::string> log;
  loop.postLater([&] {
    log.push_back("macro 1");
    loop.scheduleMicrotask([&] { log.push_back("micro from macro 1"); });
  });
  loop.postLater([&] { log.push_back("macro 2"); });
  loop.scheduleMicrotask([&] { log.push_back("micro"); });
  loop.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"micro", "macro 1", "micro from macro 1", "macro 2"}));
}

Task<std::string> awaitText(Future<std::string> input) { co_return co_await input; }

TEST(Future, ManyAwaitersShareOneResultAndOneFailure) {
  FakeLoop loop;
  Completer<std::string> ok;
  auto a = awaitText(ok.future());
  auto b = awaitText(ok.future());
  ok.complete("shared");
  EXPECT_EQ(loop.resultOf(a), "shared");
  EXPECT_EQ(loop.resultOf(b), "shared");

  Completer<std::string> bad;
  auto c = awaitText(bad.future());
  auto d = awaitText(bad.future());
  bad.completeError(StateError("broken"));
  loop.runUntilIdle();
  EXPECT_THROW(c.get(), StateError);
  EXPECT_THROW(d.get(), StateError);
}

TEST(Future, CompletingTwiceIsAStateError) {
  FakeLoop loop;
  Completer<int> completer;
  completer.complete(1);
  EXPECT_THROW(completer.complete(2), StateError);
  EXPECT_THROW(completer.completeError(std::make_exception_ptr(StateError("x"))), StateError);
}

struct DestructionProbe {
  bool* destroyed;
  ~DestructionProbe() { *destroyed = true; }
};

Task<void> waitWithProbe(bool* destroyed, Future<void> never) {
  DestructionProbe probe{destroyed};
  co_await never;
  ADD_FAILURE() << "an abandoned future must never resume its awaiter";
}

TEST(Future, AbandonedFutureReleasesSuspendedCoroutines) {
  FakeLoop loop;
  bool destroyed = false;
  Task<void> task;
  {
    Completer<void> completer;
    task = waitWithProbe(&destroyed, completer.future());
    loop.runUntilIdle();
    EXPECT_FALSE(destroyed);
  }
  // The completer is gone: the waiting frame is destroyed (ASan would flag a
  // leak otherwise) and its own future can never complete either.
  EXPECT_TRUE(destroyed);
  loop.runUntilIdle();
  EXPECT_FALSE(task.isDone());
}

TEST(Future, WaitingOnAnAlreadyAbandonedFutureHoldsNothing) {
  FakeLoop loop;
  Future<int> orphan;
  { orphan = Completer<int>().future(); }
  // The time-out's callback holds the orphan's future; stored in the
  // orphan's own state it would form a cycle that LeakSanitizer reports.
  auto bounded = timeout(orphan, 1s);
  loop.advance(1s);
  EXPECT_THROW(bounded.get(), TimeoutException);
}

TEST(Future, PendingWorkIsReleasedWhenTheLoopGoesAway) {
  bool destroyed = false;
  {
    FakeLoop loop;
    spawn(waitWithProbe(&destroyed, delay(1h)));
    loop.advance(1s);
  }
  EXPECT_TRUE(destroyed);
}

// What a coroutine waits on is completed by an object that the coroutine
// itself keeps alive (as a reader keeps its keyring, whose worker holds the
// reader's completer): nothing outside the loop can complete or drop it.
struct OwnWork {
  Completer<void> pending;
};

Task<void> waitOnOwnWork(bool* destroyed, std::shared_ptr<OwnWork> work) {
  DestructionProbe probe{destroyed};
  Future<void> pending = work->pending.future();
  co_await pending;
  ADD_FAILURE() << "work pending when the loop ends must never resume";
}

// Awaits another coroutine that waits on its own work, and holds a turn of
// a chain whose release completes a future at the frame's end.
Task<void> waitOnAWaiter(bool* outerDestroyed, bool* innerDestroyed, std::shared_ptr<OwnWork> work,
                         Completer<void> turn) {
  DestructionProbe probe{outerDestroyed};
  struct Turn {
    Completer<void> done;
    ~Turn() { done.complete(); }
  } held{std::move(turn)};
  Future<void> inner = waitOnOwnWork(innerDestroyed, std::move(work));
  co_await inner;
  ADD_FAILURE() << "work pending when the loop ends must never resume";
}

template <typename L>
class LoopEnd : public ::testing::Test {};
using Loops = ::testing::Types<FakeLoop, AsioLoop>;
TYPED_TEST_SUITE(LoopEnd, Loops);

TYPED_TEST(LoopEnd, DestroysTheFramesOfWorkThatCanNeverComplete) {
  bool alone = false;
  bool outer = false;
  bool inner = false;
  bool released = false;
  std::weak_ptr<OwnWork> aloneWork;
  std::weak_ptr<OwnWork> innerWork;
  {
    TypeParam loop;
    auto work = std::make_shared<OwnWork>();
    aloneWork = work;
    spawn(waitOnOwnWork(&alone, std::move(work)));
    work = std::make_shared<OwnWork>();
    innerWork = work;
    Completer<void> turn;
    auto waiting = turn.future();
    spawn(waitOnAWaiter(&outer, &inner, std::move(work), std::move(turn)));
    // A coroutine that waits for the turn's end: released, never resumed.
    spawn(waitWithProbe(&released, waiting));
    if constexpr (std::is_same_v<TypeParam, FakeLoop>) {
      loop.runUntilIdle();
    } else {
      loop.poll();
    }
    EXPECT_FALSE(alone || outer || inner || released);
  }
  EXPECT_TRUE(alone && outer && inner && released);
  EXPECT_TRUE(aloneWork.expired());
  EXPECT_TRUE(innerWork.expired());
}

// A local of the callee that reads, at its end, a local of its caller
// handed down by reference.
struct ReadsTheCallersName {
  std::vector<std::string>* ends;
  const std::string& callerName;
  ~ReadsTheCallersName() { ends->push_back("callee, called by " + callerName); }
};

// Suspends once on a future that completed, then, after its caller began to
// wait on it, again on one that never completes.
Task<void> calleeWaitingTwice(std::vector<std::string>* ends, const std::string& callerName, Future<void> first,
                              Future<void> never) {
  ReadsTheCallersName reader{ends, callerName};
  co_await first;
  co_await never;
  ADD_FAILURE() << "work pending when the loop ends must never resume";
}

Task<void> callerOfOneWaitingTwice(std::vector<std::string>* ends, Future<void> never) {
  // Long enough to live on the heap, where a read after its end is caught.
  const std::string name = "the caller, whose name is longer than a short string keeps inline";
  struct End {
    std::vector<std::string>* ends;
    ~End() { ends->push_back("caller"); }
  } end{ends};
  Future<void> callee = calleeWaitingTwice(ends, name, makeReadyFuture(), std::move(never));
  co_await callee;
  ADD_FAILURE() << "work pending when the loop ends must never resume";
}

TYPED_TEST(LoopEnd, DestroysACalleeBeforeTheCallerThatAwaitsIt) {
  std::vector<std::string> ends;
  // Outlives the loop: only the loop's end can release what waits on it.
  Completer<void> never;
  {
    TypeParam loop;
    spawn(callerOfOneWaitingTwice(&ends, never.future()));
    if constexpr (std::is_same_v<TypeParam, FakeLoop>) {
      loop.runUntilIdle();
    } else {
      loop.poll();
    }
    EXPECT_TRUE(ends.empty());
  }
  EXPECT_EQ(ends, (std::vector<std::string>{
                      "callee, called by the caller, whose name is longer than a short string keeps inline",
                      "caller"}));
}

Task<int> slowValue(int value, Duration after) {
  co_await delay(after);
  co_return value;
}

TEST(Timeout, FailsWithTimeoutExceptionAndDropsTheLateResult) {
  FakeLoop loop;
  auto inner = slowValue(7, 5s);
  auto bounded = timeout(inner, 2s, "slow");
  loop.advance(2s);
  ASSERT_TRUE(bounded.isDone());
  try {
    bounded.get();
    FAIL();
  } catch (const TimeoutException& e) {
    EXPECT_EQ(e.message(), "slow");
    EXPECT_EQ(e.toString(), "TimeoutException after 0:00:02.000000: slow");
  }
  // The inner work was not cancelled; its late value changes nothing.
  loop.advance(5s);
  EXPECT_EQ(inner.get(), 7);
  EXPECT_THROW(bounded.get(), TimeoutException);
}

TEST(Timeout, PassesAnEarlyResultOrFailureThrough) {
  FakeLoop loop;
  auto value = timeout(slowValue(3, 1s), 2s);
  loop.advance(1s);
  EXPECT_EQ(value.get(), 3);
  EXPECT_EQ(loop.pendingTimers(), 0u);

  auto failure = timeout(makeFailedFuture<int>(std::make_exception_ptr(ArgumentError("no"))), 2s);
  loop.runUntilIdle();
  EXPECT_THROW(failure.get(), ArgumentError);
}

Task<void> failLater() {
  co_await delay(1s);
  throw ArgumentError("detached failure");
}

TEST(Spawn, DetachedFailuresReachTheHookNeverTerminate) {
  FakeLoop loop;
  std::vector<std::string> seen;
  loop.setErrorHook([&](std::exception_ptr e) { seen.push_back("loop: " + errorTypeOf(e)); });
  spawn(failLater());
  spawn(failLater(), [&](std::exception_ptr e) { seen.push_back("own: " + errorTypeOf(e)); });
  loop.postLater([] { throw StateError("escaped a task"); });
  loop.advance(1s);
  EXPECT_EQ(seen, (std::vector<std::string>{"loop: StateError", "loop: ArgumentError", "own: ArgumentError"}));
}

}  // namespace
}  // namespace orvane
