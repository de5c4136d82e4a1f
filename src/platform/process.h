// Running a program with an argument vector: no shell, the environment
// inherited, default signal handling, no descriptor of ours but the standard
// streams it is given (/dev/null unless asked otherwise).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/future.h"
#include "platform/file_worker.h"
#include "platform/files.h"

namespace orvane::platform {

struct ProcessStart {
  // A path, or a name (without "/") looked up with findExecutableOnPath.
  std::string executable;
  std::vector<std::string> arguments{};
  // "NAME=value" entries that replace or add to the inherited environment.
  std::vector<std::string> environment{};
  // Pipes to its standard input and output, whose other ends StartedProcess
  // holds; /dev/null when not asked for.
  bool pipeInput = false;
  bool pipeOutput = false;
  // A descriptor of the caller's (it keeps it) for its standard error;
  // /dev/null when not given.
  std::optional<int> errorTo{};
  // When set, its standard output and error both go to this file (created
  // 0600, or emptied) instead.
  std::optional<std::filesystem::path> log{};
  // For helpers (test desktops, servers, phones): the program is killed
  // when the thread that starts it ends, which includes every death of this
  // process, however abrupt. Start it from a thread that outlives it.
  bool endWithParent = false;
};

struct StartedProcess {
  pid_t pid = -1;
  UniqueFd input;   // when piped: its standard input, to write
  UniqueFd output;  // when piped: its standard output, to read
};

// Starts the program; the caller reaps it. FileSystemException when it
// cannot be started (not found, not executable, no resources).
StartedProcess startProcess(const ProcessStart& start);

// Call in a child right after fork, with the parent's pid taken before the
// fork: the child is killed when the forking thread ends. False when the
// parent ended before this took hold (the child must then exit). Only
// async-signal-safe calls, so it is safe in the child of a threaded parent.
bool endWithParent(pid_t parent);

// Blocks until the program ends. Its exit code; 128 + the signal number
// when a signal ended it. FileSystemException when it cannot be started.
int runProcessBlocking(const std::string& executable, const std::vector<std::string>& arguments);

// Starts the program and waits at most grace for it to end: its exit code
// when it ended in that time, none when it still runs (it then runs on, and
// is reaped whenever it ends). For programs that may hand their work off and
// exit, or stay for as long as what they opened. FileSystemException when it
// cannot be started.
std::optional<int> runProcessBriefly(const std::string& executable, const std::vector<std::string>& arguments,
                                     Duration grace);

// The absolute path of an executable regular file called name in one of
// PATH's absolute directories; none when there is none. Empty and relative
// entries are skipped, so the working directory is never searched.
std::optional<std::string> findExecutableOnPath(std::string_view name);

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // The exit code (see runProcessBlocking); TimeoutException "<executable>
  // timed out" when the program runs longer than limit (it is not killed).
  virtual Future<int> run(std::string executable, std::vector<std::string> arguments,
                          Duration limit) = 0;
};

// Runs programs on a FileWorker's thread.
class SpawnProcessRunner final : public ProcessRunner {
 public:
  explicit SpawnProcessRunner(std::shared_ptr<FileWorker> worker) : worker_(std::move(worker)) {}
  Future<int> run(std::string executable, std::vector<std::string> arguments, Duration limit) override;

 private:
  std::shared_ptr<FileWorker> worker_;
};

}  // namespace orvane::platform
