#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <tuple>

#include "core/errors.h"

extern char** environ;

namespace orvane::platform {

namespace {

[[noreturn]] void failToStart(int error, const std::string& executable) {
  throw FileSystemException(std::string("Cannot start process: ") + std::strerror(error), executable);
}

// Moved above the standard streams' numbers, so that placing it on one of
// them in the child never clobbers another.
UniqueFd aboveStandardStreams(int fd, const std::string& executable) {
  if (fd < 0) failToStart(errno, executable);
  UniqueFd owned(fd);
  if (fd > STDERR_FILENO) return owned;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) failToStart(errno, executable);
  return UniqueFd(moved);
}

UniqueFd openForChild(const char* path, int flags, const std::string& executable) {
  return aboveStandardStreams(::open(path, flags | O_CLOEXEC, 0600), executable);
}

// Both ends close-on-exec; the child gets its end by dup2 alone.
std::pair<UniqueFd, UniqueFd> pipeForChild(const std::string& executable) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) failToStart(errno, executable);
  UniqueFd read(ends[0]);
  UniqueFd write(ends[1]);
  return {aboveStandardStreams(read.release(), executable), aboveStandardStreams(write.release(), executable)};
}

std::string resolveExecutable(const std::string& executable) {
  if (executable.find('/') != std::string::npos) return executable;
  auto found = findExecutableOnPath(executable);
  if (!found) failToStart(ENOENT, executable);
  return *found;
}

// The inherited environment with the given entries in place of those of
// the same name.
std::vector<std::string> childEnvironment(const std::vector<std::string>& entries) {
  std::vector<std::string> environment;
  for (char** inherited = environ; *inherited != nullptr; ++inherited) {
    const std::string_view entry(*inherited);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& given : entries) {
      if (std::string_view(given).substr(0, given.find('=')) == name) replaced = true;
    }
    if (!replaced) environment.emplace_back(entry);
  }
  environment.insert(environment.end(), entries.begin(), entries.end());
  return environment;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Blocks every signal while alive, so no handler of ours runs in the child
// before it has reset them.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// In the child: tells the parent why it could not become the program.
[[noreturn]] void reportFailure(int report) {
  const int error = errno;
  [[maybe_unused]] const auto written = ::write(report, &error, sizeof error);
  _exit(127);
}

// What the child does between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeProgram(const char* path, char* const* argv, char* const* envp, const int streams[3],
                                bool endsWithParent, pid_t parent, int report) {
  // An orphan already: nobody waits for it, so it says nothing.
  if (endsWithParent && !endWithParent(parent)) _exit(127);
  for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
    if (::dup2(streams[target], target) < 0) reportFailure(report);
  }
  // Nothing of ours beyond the standard streams reaches the program, even
  // a descriptor opened without close-on-exec.
  ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, envp);
  reportFailure(report);
}

}  // namespace

bool endWithParent(pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  // A parent that died before the request took hold sent nothing: the child
  // has been handed to another process already.
  return ::getppid() == parent;
}

StartedProcess startProcess(const ProcessStart& start) {
  const std::string& executable = start.executable;
  const std::string path = resolveExecutable(executable);
  std::vector<std::string> argvTexts{executable};
  argvTexts.insert(argvTexts.end(), start.arguments.begin(), start.arguments.end());
  std::vector<std::string> environmentTexts = childEnvironment(start.environment);
  const std::vector<char*> argv = pointersTo(argvTexts);
  const std::vector<char*> envp = pointersTo(environmentTexts);

  StartedProcess started;
  const UniqueFd nullDevice = openForChild("/dev/null", O_RDWR, executable);
  UniqueFd childInput;
  UniqueFd childOutput;
  if (start.pipeInput) std::tie(childInput, started.input) = pipeForChild(executable);
  if (start.log) {
    childOutput = openForChild(start.log->c_str(), O_WRONLY | O_CREAT | O_TRUNC, executable);
  } else if (start.pipeOutput) {
    std::tie(started.output, childOutput) = pipeForChild(executable);
  }
  // A copy above the standard streams, as for the pipes: the caller's
  // descriptor may be one of them.
  UniqueFd childError;
  if (start.errorTo) {
    childError = aboveStandardStreams(::fcntl(*start.errorTo, F_DUPFD_CLOEXEC, STDERR_FILENO + 1), executable);
  }
  // What the child places on its standard input, output and error.
  const int streams[3] = {
      childInput.valid() ? childInput.get() : nullDevice.get(),
      childOutput.valid() ? childOutput.get() : nullDevice.get(),
      start.log ? childOutput.get() : childError.valid() ? childError.get() : nullDevice.get(),
  };
  auto [reportRead, reportWrite] = pipeForChild(executable);

  const pid_t parent = ::getpid();
  pid_t pid = -1;
  {
    SignalsBlocked blocked;
    pid = ::fork();
    if (pid == 0) {
      becomeProgram(path.c_str(), argv.data(), envp.data(), streams, start.endWithParent, parent, reportWrite.get());
    }
  }
  if (pid < 0) failToStart(errno, executable);
  reportWrite = UniqueFd();
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    failToStart(error, executable);
  }
  started.pid = pid;
  return started;
}

namespace {

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int waitFor(pid_t pid, const std::string& executable) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw FileSystemException(std::string("Cannot wait for process: ") + std::strerror(errno), executable);
    }
  }
  return exitCodeOf(status);
}

}  // namespace

int runProcessBlocking(const std::string& executable, const std::vector<std::string>& arguments) {
  return waitFor(startProcess({executable, arguments}).pid, executable);
}

std::optional<int> runProcessBriefly(const std::string& executable, const std::vector<std::string>& arguments,
                                     Duration grace) {
  const pid_t pid = startProcess({executable, arguments}).pid;
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (handle < 0) {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    throw FileSystemException(std::string("Cannot watch process: ") + std::strerror(errno), executable);
  }
  pollfd watch{handle, POLLIN, 0};
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(grace).count();
  int ready = 0;
  while ((ready = ::poll(&watch, 1, static_cast<int>(milliseconds))) < 0 && errno == EINTR) {
  }
  ::close(handle);
  if (ready > 0) return waitFor(pid, executable);
  // Still running: reap it whenever it ends so it never lingers as a zombie.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return std::nullopt;
}

std::optional<std::string> findExecutableOnPath(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  std::string_view remaining = path ? path : "";
  while (!remaining.empty()) {
    const std::size_t colon = remaining.find(':');
    const std::string_view directory = remaining.substr(0, colon);
    remaining = colon == std::string_view::npos ? std::string_view() : remaining.substr(colon + 1);
    // Empty and relative entries name the working directory: never search it.
    if (directory.empty() || directory.front() != '/') continue;
    std::string candidate = std::string(directory) + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

Future<int> SpawnProcessRunner::run(std::string executable, std::vector<std::string> arguments, Duration limit) {
  const std::string description = executable;
  return worker_->run<int>(
      [executable = std::move(executable), arguments = std::move(arguments)] {
        return runProcessBlocking(executable, arguments);
      },
      limit, description);
}

}  // namespace orvane::platform
