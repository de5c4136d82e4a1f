/*
 * Exercises the worker on a real thread and loop, and the process helpers with real programs. The
 * worker tests cover order, errors and time limits. The process tests check how exit codes,
 * signals and start failures are reported, which descriptors a child inherits and how a program is
 * found on PATH.
 */
#include "platform/file_worker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "core/async/asio_loop.h"
#include "platform/files.h"
#include "platform/process.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(FileWorker, RunsOperationsInOrderOffTheLoopThread) {
  AsioLoop loop;
  auto worker = FileWorker::create();
  const auto loopThread = std::this_thread::get_id();
  std::vector<int> order;
  auto first = worker->run<std::thread::id>(
      [&] {
        order.push_back(1);
        return std::this_thread::get_id();
      },
      5s, "first");
  auto second = worker->run<void>([&] { order.push_back(2); }, 5s, "second");
  auto failing = worker->run<int>([]() -> int { throw FileSystemException("nope", "/x"); }, 5s, "failing");
  EXPECT_NE(loop.runUntilComplete(first), loopThread);
  loop.runUntilComplete(second);
  EXPECT_THROW(loop.runUntilComplete(failing), FileSystemException);
  // order has no lock; reading it here relies on both operations having finished.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(FileWorker, TimeLimitFailsTheWaitButLetsTheOperationFinish) {
  AsioLoop loop;
  auto worker = FileWorker::create();
  // Holds the operation until the test releases it, so the 50 ms limit is sure to pass first.
  std::promise<void> release;
  auto released = release.get_future().share();
  auto slow = worker->run<int>(
      [released] {
        released.wait();
        return 1;
      },
      50ms, "slow step");
  loop.runUntil([&] { return slow.isDone(); });
  try {
    slow.get();
    FAIL() << "expected a time-out";
  } catch (const TimeoutException& e) {
    EXPECT_EQ(e.message(), "slow step timed out");
  }
  release.set_value();
  // The worker goes on with the next operation once the slow one ends.
  EXPECT_EQ(loop.runUntilComplete(worker->run<int>([] { return 2; }, 5s, "next")), 2);
}

TEST(ProcessRunner, RunsChmodWithAnArgumentVector) {
  AsioLoop loop;
  auto worker = FileWorker::create();
  SpawnProcessRunner runner(worker);
  // Not const: mkdtemp replaces the six X characters in place.
  std::string pattern = (fs::temp_directory_path() / "orvane-chmod XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  ::chmod(dir.c_str(), 0755);
  // The space in the path would split it under a shell.
  EXPECT_EQ(loop.runUntilComplete(runner.run("/bin/chmod", {"700", dir.string()}, 5s)), 0);
  // The directory started as 0755, so 0700 shows that chmod ran on it.
  EXPECT_EQ(statNoFollow(dir).mode, 0700u);
  EXPECT_NE(loop.runUntilComplete(runner.run("/bin/chmod", {"700", (dir / "missing").string()}, 5s)), 0);
  // A program that cannot be started throws, while one that runs and fails returns its exit code.
  EXPECT_THROW(loop.runUntilComplete(runner.run("/nonexistent/program", {}, 5s)), FileSystemException);
  // Death by a signal is reported as 128 plus its number: SIGTERM is 15, giving 143.
  EXPECT_EQ(runProcessBlocking("/bin/sh", {"-c", "kill -TERM $$"}), 128 + SIGTERM);
  fs::remove_all(dir);
}

TEST(Process, ChildrenInheritNoDescriptorAboveStandardError) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);  // not close-on-exec, as a socket opened without it
  // The shell exits with 0 when neither number is open in it, so 0 means both pipe ends were kept
  // out.
  const std::string check = "test ! -e /proc/self/fd/" + std::to_string(ends[0]) + " && test ! -e /proc/self/fd/" +
                            std::to_string(ends[1]);
  EXPECT_EQ(runProcessBlocking("/bin/sh", {"-c", check}), 0);
  EXPECT_EQ(runProcessBriefly("/bin/sh", {"-c", check}, 10s), 0);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(Process, ProgramsAreFoundOnlyInAbsolutePathEntries) {
  const char* saved = std::getenv("PATH");
  // Copied because setenv may invalidate the pointer from getenv.
  const std::string savedPath = saved ? saved : "";
  ::setenv("PATH", ".:relative::/nonexistent:/bin", 1);
  // The relative and empty entries before /bin must be passed over; an empty one traditionally
  // means the current directory.
  EXPECT_EQ(findExecutableOnPath("sh"), "/bin/sh");
  EXPECT_EQ(findExecutableOnPath("orvane-no-such-program"), std::nullopt);
  EXPECT_EQ(findExecutableOnPath("./sh"), std::nullopt);
  ::setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
}  // namespace orvane::platform
