// Bounding a wait. The inner work is not cancelled: when it finishes after
// the deadline its result (or failure) is dropped.
#pragma once

#include <memory>
#include <string>

#include "core/async/future.h"
#include "core/async/loop.h"
#include "core/errors.h"

namespace orvane {

template <typename T>
Future<T> timeout(Future<T> inner, Duration limit, std::string message = "Future not completed") {
  Completer<T> completer;
  Loop& loop = Loop::current();
  auto timerId = std::make_shared<TimerId>(0);
  *timerId = loop.addTimer(loop.now() + std::max(limit, Duration::zero()),
                           [completer, limit, message = std::move(message)] {
                             if (completer.isCompleted()) return;
                             completer.completeError(TimeoutException(
                                 message, std::chrono::duration_cast<std::chrono::microseconds>(limit)));
                           });
  inner.onComplete([completer, inner, timerId, &loop] {
    if (completer.isCompleted()) return;
    loop.cancelTimer(*timerId);
    completer.completeFrom(inner);
  });
  return completer.future();
}

}  // namespace orvane
