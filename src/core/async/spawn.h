// Detached work. A failure goes to onError when given, otherwise to the
// loop's error hook; it never terminates the process.
#pragma once

#include <exception>
#include <functional>

#include "core/async/future.h"

namespace orvane {

using ErrorHandler = std::function<void(std::exception_ptr)>;

template <typename T>
void spawn(Future<T> work, ErrorHandler onError = {}) {
  Loop* loop = &Loop::current();
  work.onComplete([work, loop, onError = std::move(onError)] {
    if (!work.hasError()) return;
    if (onError) {
      try {
        onError(work.error());
      } catch (...) {
        loop->reportError(std::current_exception());
      }
    } else {
      loop->reportError(work.error());
    }
  });
}

}  // namespace orvane
