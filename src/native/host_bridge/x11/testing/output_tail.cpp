/*
 * A reader thread sleeps in poll on the program's output and an eventfd, and appends what arrives
 * to a bounded string that text() copies under the mutex. The destructor signals the eventfd and
 * joins the thread before the members it uses are destroyed.
 */
#include "native/host_bridge/x11/testing/output_tail.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace orvane::native::x11::testing {
namespace {

// Enough for the last several messages of a program.
constexpr std::size_t kKept = 8 * 1024;

}  // namespace

OutputTail::OutputTail(platform::UniqueFd output)
    : output_(std::move(output)), stop_(::eventfd(0, EFD_CLOEXEC)) {
  if (!stop_.valid()) throw std::runtime_error("eventfd failed");
  // Started last, when the descriptors it polls exist.
  reader_ = std::thread([this] { read(); });
}

OutputTail::~OutputTail() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(stop_.get(), &one, sizeof one);
  reader_.join();
}

std::string OutputTail::text() {
  std::lock_guard lock(mutex_);
  return tail_;
}

void OutputTail::read() {
  std::array<char, 16 * 1024> chunk;
  for (;;) {
    std::array<pollfd, 2> ready{pollfd{output_.get(), POLLIN, 0}, pollfd{stop_.get(), POLLIN, 0}};
    if (::poll(ready.data(), ready.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the output, so a program that keeps writing cannot delay the stop.
    if (ready[1].revents != 0) return;
    const ssize_t n = ::read(output_.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    // The end of the output: every program holding the pipe has ended.
    if (n <= 0) return;
    std::lock_guard lock(mutex_);
    tail_.append(chunk.data(), static_cast<std::size_t>(n));
    // Drops the oldest bytes: 8000 kept plus 500 new leaves 8192 after erasing 308.
    if (tail_.size() > kKept) tail_.erase(0, tail_.size() - kKept);
  }
}

}  // namespace orvane::native::x11::testing
