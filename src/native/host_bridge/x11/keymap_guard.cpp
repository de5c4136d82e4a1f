#include "native/host_bridge/x11/keymap_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/process.h"

namespace orvane::native::x11 {
namespace {

// How long the end of the poster waits for the guard to finish: with the
// keys given back already it only reads the map once.
constexpr int kGuardEndMs = 1000;

}  // namespace

KeymapGuard::KeymapGuard(const std::string& display, unsigned int device) {
  try {
    // No endWithParent: the guard must outlive this process. The write
    // end is close-on-exec, so no other program this process starts keeps
    // the pipe open after it ends.
    auto started = platform::startProcess(platform::ProcessStart{.executable = ORVANE_KEYMAP_GUARD_PATH,
                                                                 .arguments = {display, std::to_string(device)},
                                                                 .pipeInput = true,
                                                                 .errorTo = STDERR_FILENO});
    pid_ = started.pid;
    pipe_ = std::move(started.input);
    const int flags = ::fcntl(pipe_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe_.get(), F_SETFL, flags | O_NONBLOCK) < 0) pipe_ = platform::UniqueFd();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvane: the keymap guard did not start (%s): a crash would leave the keys a text lent\n",
                 error.what());
  }
}

KeymapGuard::~KeymapGuard() {
  if (pid_ < 0) return;
  pipe_ = platform::UniqueFd();
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (handle >= 0) {
    pollfd watch{handle, POLLIN, 0};
    while (::poll(&watch, 1, kGuardEndMs) < 0 && errno == EINTR) {
    }
    const bool ended = (watch.revents & POLLIN) != 0;
    ::close(handle);
    if (!ended) ::kill(pid_, SIGKILL);
  } else {
    ::kill(pid_, SIGKILL);
  }
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void KeymapGuard::lend(const std::vector<LentKey>& keys) {
  if (!pipe_.valid() || keys.empty()) return;
  std::vector<std::byte> records;
  records.reserve(keys.size() * kLentKeyRecordSize);
  for (const LentKey& key : keys) {
    const LentKeyRecord record = encodeLentKey(key);
    records.insert(records.end(), record.begin(), record.end());
  }
  // A guard that ended (its X connection closed) leaves a pipe without a
  // reader, whose SIGPIPE would end this process: the signal is held for
  // the write and taken back when it came.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  // At most 248 codes, shorter than PIPE_BUF: written whole or not at all.
  ssize_t written = 0;
  while ((written = ::write(pipe_.get(), records.data(), records.size())) < 0 && errno == EINTR) {
  }
  if (written < 0 && errno == EPIPE) {
    const timespec now{};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
    pipe_ = platform::UniqueFd();
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace orvane::native::x11
