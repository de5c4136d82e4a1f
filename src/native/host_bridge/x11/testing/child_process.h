// A child program for the integration tests, with its standard output read
// line by line and its standard error kept aside; killed (SIGTERM, then
// SIGKILL) and reaped when destroyed. Waits for its lines end as soon as the
// program ends, and report() tells how it ended and what it wrote, so that a
// helper that dies fails its test at once and says why.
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
  // What it wrote on standard error and no errorOutput() or report() has
  // returned goes to the test's standard error.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the child has not ended yet (it is reaped once it has).
  bool running();
  // The next line; none when none arrives in time, when the output ended or
  // once the program has ended and its lines are read. With no time, a line
  // already written.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Reads lines until one satisfies match; none as for readLine.
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds timeout);
  // The end of what it has written on standard error so far.
  std::string errorOutput();
  // For a failure message: the program, whether it runs or how it ended
  // (exit status or signal), and the end of its standard output and error.
  std::string report();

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
  int pidFd_ = -1;
  int output_ = -1;
  bool outputEnded_ = false;
  // An unnamed file that receives the child's standard error, and how much
  // of it has been returned.
  int errors_ = -1;
  std::size_t errorsShown_ = 0;
  std::optional<int> waitStatus_;
  std::string buffer_;
  // The end of everything read from the output, lines taken or not.
  std::string transcript_;
};

}  // namespace orvane::native::x11::testing
