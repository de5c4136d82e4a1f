// A helper program of a test, benchmark or tool (a display server, a bus, a
// server, a phone), started through startProcess so that it never outlives
// the process that started it: it is killed when that process dies, and
// ended and reaped when the object is destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace orvane::platform::testing {

struct ChildProcessOptions {
  // "NAME=value" entries in place of the inherited ones of that name.
  std::vector<std::string> environment{};
  // A pipe to its standard input, for write(); /dev/null otherwise.
  bool pipeInput = false;
  // When set, its standard output and error go to this file instead of
  // readLine() and the test's standard error.
  std::optional<std::filesystem::path> log{};
};

class ChildProcess {
 public:
  // Starts argv[0] (a path, or a name looked up on PATH) with the rest as
  // its arguments, from a thread that must outlive it. Its standard output
  // comes back through readLine, its standard error is the test's.
  // FileSystemException when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, ChildProcessOptions options = {});
  // stop()
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Whether it has not ended yet.
  bool running();
  // Its wait status once it ends within the limit; none when it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);
  // Ends it: SIGTERM, SIGKILL when it is still there after grace; reaped.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(1));

  // The next line, or none when none arrives in time or the output ended;
  // with no time, a line already written.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Reads lines until one satisfies match; none on time-out.
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds timeout);
  // Its standard output for a reader of the caller's own, in place of
  // readLine.
  UniqueFd takeOutput() { return std::move(output_); }

  // Writes all of text to its standard input; false when it no longer
  // reads.
  bool write(std::string_view text);
  // Ends its standard input.
  void closeInput() { input_ = UniqueFd(); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  UniqueFd input_;
  UniqueFd output_;
  std::string buffer_;
};

}  // namespace orvane::platform::testing
