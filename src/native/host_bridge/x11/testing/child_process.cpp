/*
 * Starts a program and follows it through three descriptors: a pipe for its standard output, a
 * memory file for its standard error and a pidfd that tells when it ends. Output read from the
 * pipe goes both to buffer_, from which lines are taken, and to transcript_, which keeps the tail
 * for report(). running() reaps an ended child and stores its status, and the readers and report()
 * rely on it to choose between waiting and collecting what is left. Nothing here locks, so calls
 * on one object must not overlap.
 */
#include "native/host_bridge/x11/testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

extern char** environ;

namespace orvane::native::x11::testing {
namespace {

// How much of each output a report keeps: enough for a sanitizer's report
// or a server's fatal error.
constexpr std::size_t kKept = 16 * 1024;
// How long a program has to end after SIGTERM, or after closing its output.
constexpr int kGraceMs = 1000;

bool waitForEnd(int pidFd, int timeoutMs) {
  pollfd end{pidFd, POLLIN, 0};
  return poll(&end, 1, timeoutMs) > 0;
}

std::string howItEnded(int waitStatus) {
  if (WIFEXITED(waitStatus)) return "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) {
    return "was killed by signal " + std::to_string(WTERMSIG(waitStatus)) + " (" + strsignal(WTERMSIG(waitStatus)) +
           ")";
  }
  // Also the answer for the -1 that running() stores when the status was lost: its bits match
  // neither an exit nor a signal.
  return "has ended";
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
    : name_(std::filesystem::path(argv.at(0)).filename().string()) {
  int pipeFds[2];
  // Close-on-exec keeps these descriptors out of the child; the copies made on 1 and 2 below do
  // not carry the flag.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  errors_ = memfd_create(name_.c_str(), MFD_CLOEXEC);
  if (errors_ < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    throw std::runtime_error("memfd_create failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errors_, 2);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& extra : environment) {
      // Compares the name with its '=': for "DISPLAY=:5" the first 8 characters, so "DISPLAYS=x"
      // stays. Each extra entry must contain '=', or the length wraps to 0 and matches every
      // inherited variable.
      if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  // env has its final size here, so the pointers stay valid through the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int result = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end open, the pipe would never report its end.
  close(pipeFds[1]);
  output_ = pipeFds[0];
  if (result != 0) {
    close(output_);
    close(errors_);
    throw std::runtime_error("could not start " + argv[0] + ": " + std::strerror(result));
  }
  // The child is not reaped before this, so its pid still names it. (The C
  // library's pidfd_open is declared without C linkage in this release.)
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  // The destructor does not run when the constructor throws, so the child is ended and reaped
  // here.
  if (pidFd_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(output_);
    close(errors_);
    throw std::runtime_error(std::string("pidfd_open failed: ") + std::strerror(errno));
  }
}

ChildProcess::~ChildProcess() {
  if (running()) {
    kill(pid_, SIGTERM);
    if (!waitForEnd(pidFd_, kGraceMs)) kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Read once the child is reaped, so that its last words are included.
  const std::string errors = errorOutputAfter(errorsShown_);
  if (!errors.empty()) std::cerr << name_ << " (pid " << pid_ << ") wrote on standard error:\n" << errors << "\n";
  close(pidFd_);
  close(output_);
  close(errors_);
}

bool ChildProcess::running() {
  // After reaping, the pid may name another process, so it is not waited for or signalled again.
  if (waitStatus_) return false;
  int status = 0;
  const pid_t reaped = waitpid(pid_, &status, WNOHANG);
  if (reaped == 0) return true;
  // Reaped by someone else: ended, how is not known.
  waitStatus_ = reaped == pid_ ? status : -1;
  return false;
}

// An unfinished last line stays in buffer_ and shows only in the transcript.
std::optional<std::string> ChildProcess::takeLine() {
  auto newline = buffer_.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(0, newline);
  buffer_.erase(0, newline + 1);
  return line;
}

// Blocks when the pipe is empty, so callers poll first. A read error counts as the end of the
// output.
bool ChildProcess::readChunk() {
  char chunk[4096];
  ssize_t n = read(output_, chunk, sizeof chunk);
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
  pollfd fd{output_, POLLIN, 0};
  while (!outputEnded_ && poll(&fd, 1, 0) > 0 && readChunk()) {
  }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto line = takeLine()) return line;
    // Whatever it wrote before it ended is in the pipe by now; anything a
    // program it started writes later is not its own.
    if (!running()) {
      drain();
      return takeLine();
    }
    if (outputEnded_) return std::nullopt;
    // Output already waiting is read even when the time is up.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The pidfd wakes the wait even when a program the child started still holds the pipe open;
    // the next round then finds the child ended and drains.
    pollfd fds[2] = {{output_, POLLIN, 0}, {pidFd_, POLLIN, 0}};
    // Clamped at 0 because poll takes a negative time as no limit.
    if (poll(fds, 2, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return std::nullopt;
    if (fds[0].revents != 0 && !readChunk()) return std::nullopt;
  }
}

// One deadline covers all lines: with 1000 ms given and a line refused after 300, the next read
// gets at most 700. Refused lines are consumed.
std::optional<std::string> ChildProcess::waitForLine(const std::function<bool(const std::string&)>& match,
                                                     std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = readLine(left);
    if (!line) return std::nullopt;
    if (match(*line)) return line;
  }
}

std::string ChildProcess::errorOutput() { return errorOutputAfter(0); }

std::string ChildProcess::errorOutputAfter(std::size_t after) {
  struct stat written {};
  if (fstat(errors_, &written) != 0) return {};
  const auto size = static_cast<std::size_t>(written.st_size);
  // Of 20000 bytes with after at 0, reading starts at 3616, which leaves the last 16384.
  const std::size_t from = std::max(after, size > kKept ? size - kKept : 0);
  if (from >= size) return {};
  std::string text(size - from, '\0');
  // pread leaves the file offset alone; the child shares it and writes at it.
  const ssize_t n = pread(errors_, text.data(), text.size(), static_cast<off_t>(from));
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  errorsShown_ = std::max(errorsShown_, from + text.size());
  return text;
}

std::string ChildProcess::report() {
  // A program closes its output a moment before it has ended.
  if (outputEnded_ && running()) waitForEnd(pidFd_, kGraceMs);
  // When running() is false it has stored a status, so waitStatus_ can be dereferenced.
  std::string text =
      name_ + " (pid " + std::to_string(pid_) + ") " + (running() ? "is still running" : howItEnded(*waitStatus_));
  drain();
  if (!transcript_.empty()) text += "\n" + name_ + " wrote:\n" + transcript_;
  const std::string errors = errorOutput();
  if (!errors.empty()) text += "\n" + name_ + " wrote on standard error:\n" + errors;
  return text;
}

}  // namespace orvane::native::x11::testing
