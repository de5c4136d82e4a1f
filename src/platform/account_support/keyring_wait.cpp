/*
 * Runs one loop timer that is cancelled when the store reports a prompt and armed again, for the
 * full limit, when the prompt goes away. The timer and the prompt subscription hold weak
 * references, so neither keeps the deadline alive.
 */
#include "platform/account_support/keyring_wait.h"

namespace orvane::platform {

KeyringDeadline::KeyringDeadline(std::shared_ptr<SecureStore> store, Duration limit, std::function<void()> onExpired)
    : store_(std::move(store)), limit_(std::max(limit, Duration::zero())), onExpired_(std::move(onExpired)) {}

std::shared_ptr<KeyringDeadline> KeyringDeadline::start(std::shared_ptr<SecureStore> store, Duration limit,
                                                        std::function<void()> onExpired) {
  std::shared_ptr<KeyringDeadline> deadline(new KeyringDeadline(std::move(store), limit, std::move(onExpired)));
  std::weak_ptr<KeyringDeadline> weak = deadline;
  deadline->prompts_ = deadline->store_->promptChanges().listen([weak](bool prompting) {
    auto self = weak.lock();
    if (!self || !self->onExpired_) return;
    if (prompting) {
      self->disarm();
    } else if (!self->timer_) {
      // With a limit of 30 s, a prompt answered 60 s after the start moves the expiry to 90 s.
      self->arm();
    }
  });
  if (!deadline->store_->prompting()) deadline->arm();
  return deadline;
}

void KeyringDeadline::arm() {
  std::weak_ptr<KeyringDeadline> weak = shared_from_this();
  Loop& loop = Loop::current();
  timer_ = loop.addTimer(loop.now() + limit_, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->timer_.reset();
    // Moved out before stop() clears the member, so the callback runs with the timer and
    // subscription already gone.
    auto onExpired = std::move(self->onExpired_);
    self->stop();
    if (onExpired) onExpired();
  });
}

void KeyringDeadline::disarm() {
  if (timer_) Loop::current().cancelTimer(*std::exchange(timer_, std::nullopt));
}

void KeyringDeadline::stop() {
  disarm();
  prompts_.cancel();
  onExpired_ = nullptr;
}

}  // namespace orvane::platform
