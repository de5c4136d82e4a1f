// Lets asynchronous operations run one after another, in the order they took
// their place. A place's turn ends when its Place is destroyed, also when the
// coroutine holding it is dropped while waiting.
#pragma once

#include <optional>
#include <utility>

#include "core/async/future.h"

namespace orvane::session {

class CaptureTurns {
 public:
  class Place {
   public:
    Place(Future<void> ready, Completer<void> done) : ready_(std::move(ready)), done_(std::move(done)) {}
    Place(Place&& other) noexcept : ready_(std::move(other.ready_)), done_(std::exchange(other.done_, std::nullopt)) {}
    Place& operator=(Place&&) = delete;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() {
      if (done_ && !done_->isCompleted()) done_->complete();
    }

    // Completes when every earlier place's turn has ended.
    const Future<void>& ready() const { return ready_; }

   private:
    Future<void> ready_;
    std::optional<Completer<void>> done_;
  };

  Place take() {
    Completer<void> done;
    auto previous = std::exchange(tail_, done.future());
    return Place(std::move(previous), std::move(done));
  }

 private:
  Future<void> tail_ = makeReadyFuture();
};

}  // namespace orvane::session
