// Bounding a wait on the keyring without bounding the user: the time limit
// counts only while no unlock prompt of the store is on screen, and starts
// over once the user has answered one. A keyring that does not answer still
// fails the wait with a TimeoutException; the inner work is not cancelled and
// its late result is dropped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "core/async/loop.h"
#include "core/errors.h"
#include "platform/account_support/secure_store.h"

namespace orvane::platform {

class KeyringDeadline : public std::enable_shared_from_this<KeyringDeadline> {
 public:
  // onExpired runs at most once, on the loop, unless stop() came first.
  static std::shared_ptr<KeyringDeadline> start(std::shared_ptr<SecureStore> store, Duration limit,
                                                std::function<void()> onExpired);
  void stop();

 private:
  KeyringDeadline(std::shared_ptr<SecureStore> store, Duration limit, std::function<void()> onExpired);
  void arm();
  void disarm();

  std::shared_ptr<SecureStore> store_;
  Duration limit_;
  std::function<void()> onExpired_;
  std::optional<TimerId> timer_;
  StreamSubscription prompts_;
};

template <typename T>
Future<T> boundedKeyringWait(std::shared_ptr<SecureStore> store, Future<T> inner, Duration limit,
                             std::string message) {
  Completer<T> completer;
  auto deadline = KeyringDeadline::start(std::move(store), limit, [completer, limit, message = std::move(message)] {
    if (completer.isCompleted()) return;
    completer.completeError(
        TimeoutException(message, std::chrono::duration_cast<std::chrono::microseconds>(limit)));
  });
  inner.onComplete([completer, inner, deadline] {
    deadline->stop();
    if (completer.isCompleted()) return;
    completer.completeFrom(inner);
  });
  return completer.future();
}

}  // namespace orvane::platform
