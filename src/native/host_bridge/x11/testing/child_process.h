// A child program for the integration tests, with its standard output read
// line by line; killed (SIGTERM, then SIGKILL) and reaped when destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::native::x11::testing {

class ChildProcess {
 public:
  // Starts argv with extra environment entries ("NAME=value"); the child's
  // standard output comes back through readLine. Throws std::runtime_error.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the child has not exited yet.
  bool running();
  // The next line, or none when none arrives in time or the output ended;
  // with no time, a line already written.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Reads lines until one satisfies match; none on time-out.
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffer_;
};

}  // namespace orvane::native::x11::testing
