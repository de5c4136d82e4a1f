// A lock that lets its waiters in the order they came. A thread that
// unlocks and locks again at once (the input worker, one typed character
// after another) goes behind a thread already waiting (a release on the
// loop), which therefore waits for the hold under way and no more; a plain
// mutex may let the worker win again and again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvane::native {

class TicketLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }

  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace orvane::native
