#include "platform/testing/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>

#include "core/errors.h"
#include "platform/process.h"

namespace orvane::platform::testing {
namespace {

using namespace std::chrono_literals;

// How much of each output a report keeps: enough for a sanitizer's report
// or a server's fatal error.
constexpr std::size_t kKept = 16 * 1024;
// How long a program that closed its output has to end before a report
// calls it still running.
constexpr auto kEndAfterOutput = 1s;
// The wait status of a child that someone else reaped: no end gives it.
constexpr int kEndUnseen = -1;

// Waits at most limit for the child behind pidFd to end; true once it has.
bool waitForEnd(int pidFd, std::chrono::milliseconds limit) {
  pollfd end{pidFd, POLLIN, 0};
  return ::poll(&end, 1, static_cast<int>(std::clamp<long long>(limit.count(), 0, INT_MAX))) > 0;
}

std::string howItEnded(int waitStatus) {
  if (waitStatus == kEndUnseen) return "has ended";
  if (WIFEXITED(waitStatus)) return "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) {
    return "was killed by signal " + std::to_string(WTERMSIG(waitStatus)) + " (" + strsignal(WTERMSIG(waitStatus)) +
           ")";
  }
  return "has ended";
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildProcessOptions options)
    : name_(std::filesystem::path(argv.at(0)).filename().string()) {
  // A helper that went away must not take the test with it when it is
  // written to.
  if (options.pipeInput) ::signal(SIGPIPE, SIG_IGN);
  if (!options.log) {
    errors_ = UniqueFd(::memfd_create(name_.c_str(), MFD_CLOEXEC));
    if (!errors_.valid()) {
      throw FileSystemException(std::string("Cannot keep standard error: ") + std::strerror(errno), argv[0]);
    }
  }
  auto started = startProcess({.executable = argv.at(0),
                               .arguments = std::vector<std::string>(argv.begin() + 1, argv.end()),
                               .environment = std::move(options.environment),
                               .pipeInput = options.pipeInput,
                               .pipeOutput = true,
                               .errorTo = errors_.valid() ? std::optional(errors_.get()) : std::nullopt,
                               .log = std::move(options.log),
                               .endWithParent = true});
  pid_ = started.pid;
  input_ = std::move(started.input);
  output_ = std::move(started.output);
  // The child is not reaped before this, so its pid still names it. (The C
  // library's pidfd_open is declared without C linkage in this release.)
  pidFd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (!pidFd_.valid()) {
    const int error = errno;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw FileSystemException(std::string("Cannot watch process: ") + std::strerror(error), argv[0]);
  }
}

ChildProcess::~ChildProcess() {
  stop();
  const std::string errors = errorOutputAfter(errorsShown_);
  if (!errors.empty()) std::cerr << name_ << " (pid " << pid_ << ") wrote on standard error:\n" << errors << "\n";
}

bool ChildProcess::running() {
  if (status_) return false;
  int status = 0;
  const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
  if (reaped == 0) return true;
  status_ = reaped == pid_ ? status : kEndUnseen;
  return false;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
  if (running()) waitForEnd(pidFd_.get(), limit);
  running();
  return status_;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  if (waitForExit(grace)) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
}

std::optional<std::string> ChildProcess::takeLine() {
  const auto newline = buffer_.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(0, newline);
  buffer_.erase(0, newline + 1);
  return line;
}

bool ChildProcess::readChunk() {
  char chunk[4096];
  const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
  if (n <= 0) {
    outputEnded_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  transcript_.append(chunk, static_cast<std::size_t>(n));
  if (transcript_.size() > kKept) transcript_.erase(0, transcript_.size() - kKept);
  return true;
}

void ChildProcess::drain() {
  pollfd ready{output_.get(), POLLIN, 0};
  while (output_.valid() && !outputEnded_ && ::poll(&ready, 1, 0) > 0 && readChunk()) {
  }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto line = takeLine()) return line;
    // Whatever it wrote before it ended is in the pipe by now; anything a
    // program it started writes later is not its own.
    if (!running()) {
      drain();
      return takeLine();
    }
    if (!output_.valid() || outputEnded_) return std::nullopt;
    // Output already waiting is read even when the time is up.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready[2] = {{output_.get(), POLLIN, 0}, {pidFd_.get(), POLLIN, 0}};
    if (::poll(ready, 2, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return std::nullopt;
    if (ready[0].revents != 0 && !readChunk()) return std::nullopt;
  }
}

std::optional<std::string> ChildProcess::waitForLine(const std::function<bool(const std::string&)>& match,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = readLine(left);
    if (!line) return std::nullopt;
    if (match(*line)) return line;
  }
}

std::string ChildProcess::errorOutput() { return errorOutputAfter(0); }

std::string ChildProcess::errorOutputAfter(std::size_t after) {
  struct stat written {};
  if (!errors_.valid() || ::fstat(errors_.get(), &written) != 0) return {};
  const auto size = static_cast<std::size_t>(written.st_size);
  const std::size_t from = std::max(after, size > kKept ? size - kKept : 0);
  if (from >= size) return {};
  std::string text(size - from, '\0');
  const ssize_t n = ::pread(errors_.get(), text.data(), text.size(), static_cast<off_t>(from));
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  errorsShown_ = std::max(errorsShown_, from + text.size());
  return text;
}

std::string ChildProcess::report() {
  // A program closes its output a moment before it has ended.
  if (outputEnded_ && running()) waitForEnd(pidFd_.get(), kEndAfterOutput);
  std::string text =
      name_ + " (pid " + std::to_string(pid_) + ") " + (running() ? "is still running" : howItEnded(*status_));
  drain();
  if (!transcript_.empty()) text += "\n" + name_ + " wrote:\n" + transcript_;
  const std::string errors = errorOutput();
  if (!errors.empty()) text += "\n" + name_ + " wrote on standard error:\n" + errors;
  return text;
}

bool ChildProcess::write(std::string_view text) {
  while (!text.empty() && input_.valid()) {
    const ssize_t n = ::write(input_.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return text.empty();
}

}  // namespace orvane::platform::testing
