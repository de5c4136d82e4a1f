// Running a program with an argument vector: posix_spawn, no shell, the
// environment inherited, standard input, output and error on /dev/null, no
// other descriptor of ours.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/future.h"
#include "platform/file_worker.h"

namespace orvane::platform {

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
