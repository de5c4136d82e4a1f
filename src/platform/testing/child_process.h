// A helper program of a test, benchmark or tool (a display server, a bus, a
// server, a phone), started through startProcess so that it never outlives
// the process that started it: it is killed when that process dies, and
// ended and reaped when the object is destroyed. Its standard error is kept
// aside; a wait for its lines ends as soon as it ends, and report() tells how
// it ended and what it wrote, so that a helper that dies fails its test at
// once and says why.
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
  // readLine() and errorOutput().
  std::optional<std::filesystem::path> log{};
};

class ChildProcess {
 public:
  // Starts argv[0] (a path, or a name looked up on PATH) with the rest as
  // its arguments, from a thread that must outlive it. Its standard output
  // comes back through readLine, its standard error through errorOutput.
  // FileSystemException when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, ChildProcessOptions options = {});
  // stop(); what it wrote on standard error and no errorOutput() or report()
  // has returned then goes to the test's standard error.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Whether it has not ended yet (it is reaped once it has).
  bool running();
  // Its wait status once it ends within the limit; none when it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);
  // Ends it: SIGTERM, SIGKILL when it is still there after grace; reaped.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(1));

  // The next line; none when none arrives in time, when the output ended or
  // once the program has ended and its lines are read. With no time, a line
  // already written.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Reads lines until one satisfies match; none as for readLine.
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds timeout);
  // Its standard output for a reader of the caller's own, in place of
  // readLine.
  UniqueFd takeOutput() { return std::move(output_); }

  // The end of what it has written on standard error so far.
  std::string errorOutput();
  // For a failure message: the program, whether it runs or how it ended
  // (exit status or signal), and the end of its standard output and error.
  std::string report();

  // Writes all of text to its standard input; false when it no longer
  // reads.
  bool write(std::string_view text);
  // Ends its standard input.
  void closeInput() { input_ = UniqueFd(); }

 private:
  // A whole line from what has been read; none when there is none yet.
  std::optional<std::string> takeLine();
  // Reads what the output holds now without waiting.
  void drain();
  // Reads one chunk; false at the end of the output.
  bool readChunk();
  // The end of its standard error from that offset on.
  std::string errorOutputAfter(std::size_t after);

  std::string name_;
  pid_t pid_ = -1;
  // Becomes readable when the child ends.
  UniqueFd pidFd_;
  std::optional<int> status_;
  UniqueFd input_;
  UniqueFd output_;
  bool outputEnded_ = false;
  // An unnamed file that receives the child's standard error, and how much
  // of it has been returned.
  UniqueFd errors_;
  std::size_t errorsShown_ = 0;
  std::string buffer_;
  // The end of everything read from the output, lines taken or not.
  std::string transcript_;
};

}  // namespace orvane::platform::testing
