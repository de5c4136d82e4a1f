// Running a program with an argument vector: posix_spawn, no shell, the
// environment inherited, standard input, output and error on /dev/null.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "platform/file_worker.h"

namespace orvane::platform {

// Blocks until the program ends. Its exit code; 128 + the signal number
// when a signal ended it. FileSystemException when it cannot be started.
int runProcessBlocking(const std::string& executable, const std::vector<std::string>& arguments);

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
