#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/testing/child_process.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

using Report = std::function<void(const std::vector<pid_t>&)>;

struct Forked {
  pid_t pid = -1;
  std::vector<pid_t> reported;
};

// Runs body in a process forked from this test, which adopts the orphans of
// what it forks so that it can wait for them and see how they ended. body
// hands report, once, the pids the test is to know; the test has them when
// report returns or the process ends.
Forked forkReporting(const std::function<void(const Report& report)>& body) {
  EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int ends[2];
  if (::pipe(ends) != 0) return {};
  Forked forked;
  forked.pid = ::fork();
  if (forked.pid == 0) {
    ::close(ends[0]);
    body([&](const std::vector<pid_t>& pids) {
      for (const pid_t pid : pids) {
        if (::write(ends[1], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) _exit(1);
      }
      ::close(ends[1]);
    });
    _exit(0);
  }
  ::close(ends[1]);
  pid_t pid = 0;
  while (forked.pid > 0 && ::read(ends[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid)) {
    forked.reported.push_back(pid);
  }
  ::close(ends[0]);
  return forked;
}

// How an adopted orphan ended; none when it still runs after the limit.
std::optional<int> endOf(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return status;
}

TEST(HelperProcess, NoneOutlivesAParentKilledWithSigkill) {
  const Forked parent = forkReporting([](const Report& report) {
    std::vector<std::unique_ptr<testing::ChildProcess>> helpers;
    helpers.push_back(std::make_unique<testing::ChildProcess>(std::vector<std::string>{"sleep", "600"}));
    // One that would survive a polite request to end.
    helpers.push_back(std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "trap '' TERM; exec sleep 600"}));
    helpers.push_back(std::make_unique<testing::ChildProcess>(std::vector<std::string>{"sleep", "600"},
                                                              testing::ChildProcessOptions{.pipeInput = true}));
    std::vector<pid_t> pids;
    for (const auto& helper : helpers) pids.push_back(helper->pid());
    report(pids);
    ::pause();
  });
  ASSERT_GT(parent.pid, 0);
  ASSERT_EQ(parent.reported.size(), 3u);

  ASSERT_EQ(::kill(parent.pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(parent.pid, nullptr, 0), parent.pid);
  for (const pid_t helper : parent.reported) {
    const auto status = endOf(helper);
    ASSERT_TRUE(status) << helper << " is still running";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << helper << " ended with " << *status;
  }
}

TEST(HelperProcess, AChildWhoseParentDiedBeforeItAskedIsToldSo) {
  const Forked parent = forkReporting([](const Report& report) {
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
      // Asks only once its parent has gone.
      while (::getppid() == self) ::usleep(1000);
      _exit(endWithParent(self) ? 1 : 0);
    }
    report({child});
  });
  ASSERT_GT(parent.pid, 0);
  ASSERT_EQ(::waitpid(parent.pid, nullptr, 0), parent.pid);
  ASSERT_EQ(parent.reported.size(), 1u);
  const auto status = endOf(parent.reported[0]);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace
}  // namespace orvane::platform
