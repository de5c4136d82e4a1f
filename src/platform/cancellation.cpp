/*
 * Keeps callbacks in a map under rising ids, so walking it gives registration order. Firing sets
 * the flag first, then empties the map and runs what was in it.
 */
#include "platform/cancellation.h"

#include "core/async/loop.h"

namespace orvane::platform {

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  if (state_->cancelled) return;
  state_->cancelled = true;
  // Moved out so that a callback may call onCancel() or remove() without changing the map being
  // walked; a remove() made now no longer stops a pending callback.
  auto callbacks = std::move(state_->callbacks);
  state_->callbacks.clear();
  for (auto& [id, callback] : callbacks) {
    try {
      callback();
    } catch (...) {
      Loop::current().reportError(std::current_exception());
    }
  }
}

bool CancellationToken::isCancelled() const { return state_->cancelled; }

CancellationToken::Registration CancellationToken::onCancel(Callback callback) const {
  // An exception from a callback run here reaches the caller, not the loop's error hook.
  if (state_->cancelled) {
    callback();
    return 0;
  }
  const Registration id = state_->next++;
  state_->callbacks.emplace(id, std::move(callback));
  return id;
}

void CancellationToken::remove(Registration registration) const { state_->callbacks.erase(registration); }

}  // namespace orvane::platform
