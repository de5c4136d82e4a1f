// The owner of a coroutine frame suspended on a future: it resumes the frame
// once, or destroys it when the future can no longer complete or when the
// loop the coroutine waited on ends.
#pragma once

#include <coroutine>
#include <utility>

#include "core/async/loop.h"

namespace orvane::detail {

class SuspendedCoroutine {
 public:
  // Enters the frame in the loop given, which destroys the frames still
  // suspended when it ends (see Loop::destroySuspendedCoroutines); with
  // none, the frame's end is left to whoever owns this object.
  SuspendedCoroutine(std::coroutine_handle<> handle, Loop* loop) : handle_(handle), loop_(loop) {
    if (loop_ == nullptr) return;
    previous_ = loop_->lastSuspended_;
    (previous_ ? previous_->next_ : loop_->firstSuspended_) = this;
    loop_->lastSuspended_ = this;
  }
  SuspendedCoroutine(const SuspendedCoroutine&) = delete;
  SuspendedCoroutine& operator=(const SuspendedCoroutine&) = delete;
  ~SuspendedCoroutine() {
    if (auto handle = release()) handle.destroy();
  }
  // A frame already destroyed with its loop is not resumed.
  void resume() {
    if (auto handle = release()) handle.resume();
  }

 private:
  friend class orvane::Loop;

  // Takes the frame out of this owner and out of its loop's list.
  std::coroutine_handle<> release() {
    leaveLoop();
    return std::exchange(handle_, nullptr);
  }
  void leaveLoop() {
    if (loop_ == nullptr) return;
    (previous_ ? previous_->next_ : loop_->firstSuspended_) = next_;
    (next_ ? next_->previous_ : loop_->lastSuspended_) = previous_;
    loop_ = nullptr;
    previous_ = next_ = nullptr;
  }

  std::coroutine_handle<> handle_;
  Loop* loop_;
  SuspendedCoroutine* previous_ = nullptr;
  SuspendedCoroutine* next_ = nullptr;
};

}  // namespace orvane::detail
