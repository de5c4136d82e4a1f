#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/errors.h"

extern char** environ;

namespace orvane::platform {

namespace {

// Frees the spawn attribute objects on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

namespace {

pid_t startProcess(const std::string& executable, const std::vector<std::string>& arguments) {
  std::vector<std::string> argvStorage;
  argvStorage.reserve(arguments.size() + 1);
  argvStorage.push_back(executable);
  argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argvStorage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The child gets none of our sockets, listeners or files, whether or not
  // they were opened close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The child starts with default signal handling and an empty mask, whatever
  // the parent has set up.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int error = posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (error != 0) throw FileSystemException(std::string("Cannot start process: ") + std::strerror(error), executable);
  return pid;
}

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
  return waitFor(startProcess(executable, arguments), executable);
}

std::optional<int> runProcessBriefly(const std::string& executable, const std::vector<std::string>& arguments,
                                     Duration grace) {
  const pid_t pid = startProcess(executable, arguments);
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
