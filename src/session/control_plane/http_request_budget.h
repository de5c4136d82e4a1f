// One deadline shared by every stage of one control-server request (token,
// signing, connecting, sending, reading), one request id sent to the server
// and written into each of the request's diagnostic records, and the hooks
// that abort the connection once the deadline passes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/async/future.h"
#include "core/async/loop.h"
#include "core/errors.h"

namespace orvane::session {

class HttpRequestBudget : public std::enable_shared_from_this<HttpRequestBudget> {
 public:
  static constexpr Duration kDefaultBudget = std::chrono::seconds(20);

  // The address is a URI reference (a bare path is accepted); its path gives
  // the route class. FormatException for a malformed address.
  static std::shared_ptr<HttpRequestBudget> create(Duration budget, std::string method,
                                                   std::string_view address);

  // The route class of a request path ("remote-access", "hosts",
  // "connect-host", "join-room", "pairing-status", "credentials", "other").
  static std::string routeOf(std::string_view path);

  Duration budget() const { return budget_; }
  const std::string& requestMethod() const { return requestMethod_; }
  const std::string& requestRoute() const { return requestRoute_; }
  const std::string& requestId() const { return requestId_; }
  bool isCancelled() const { return cancelled_; }

  // The budget less the time elapsed on the loop's clock; may be negative.
  Duration remaining() const;

  // Runs one stage within the remaining time. Fails with TimeoutException
  // "Control request deadline exceeded" when no time is left or the action
  // does not finish in time (the budget is then cancelled and the action
  // abandoned), and with "Control request was cancelled" when the budget was
  // cancelled while the action ran. The action's own failure passes on.
  template <typename T>
  Future<T> wait(std::string stage, const std::function<Future<T>()>& action);

  // Runs the hook when the budget is cancelled; at once when it already is.
  void onCancel(std::function<void()> hook);
  // Marks the budget cancelled and runs the hooks once, in order; a failing
  // hook does not stop the others.
  void cancel();
  // Forgets the hooks without running them.
  void finish();
  // Records the response's status code.
  void response(int statusCode);

 private:
  HttpRequestBudget(Duration budget, std::string method, std::string route);

  void recordStage(std::string_view stage, std::string_view outcome,
                   std::optional<int> statusCode = std::nullopt) const;
  TimeoutException timeoutError(std::string message) const;

  Duration budget_;
  std::string requestMethod_;
  std::string requestRoute_;
  std::string requestId_;
  TimePoint createdAt_;
  std::vector<std::function<void()>> hooks_;
  bool cancelled_ = false;
};

template <typename T>
Future<T> HttpRequestBudget::wait(std::string stage, const std::function<Future<T>()>& action) {
  auto self = shared_from_this();
  const Duration left = remaining();
  if (cancelled_ || left < std::chrono::microseconds(1)) {
    cancel();
    recordStage(stage, "failed");
    return makeFailedFuture<T>(
        std::make_exception_ptr(timeoutError("Control request deadline exceeded")));
  }
  recordStage(stage, "started");
  Future<T> inner;
  try {
    inner = action();
  } catch (...) {
    recordStage(stage, "failed");
    return makeFailedFuture<T>(std::current_exception());
  }
  Completer<T> completer;
  Loop& loop = Loop::current();
  const TimerId timer = loop.addTimer(loop.now() + left, [self, completer, stage] {
    if (completer.isCompleted()) return;
    self->cancel();
    self->recordStage(stage, "failed");
    completer.completeError(self->timeoutError("Control request deadline exceeded"));
  });
  inner.onComplete([self, completer, inner, timer, stage] {
    if (completer.isCompleted()) return;
    Loop::current().cancelTimer(timer);
    if (inner.hasError()) {
      self->recordStage(stage, "failed");
      completer.completeError(inner.error());
    } else if (self->cancelled_) {
      self->recordStage(stage, "failed");
      completer.completeError(self->timeoutError("Control request was cancelled"));
    } else {
      self->recordStage(stage, "complete");
      if constexpr (std::is_void_v<T>) {
        completer.complete();
      } else {
        completer.complete(inner.get());
      }
    }
  });
  return completer.future();
}

}  // namespace orvane::session
