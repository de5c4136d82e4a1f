// Broadcast streams.
//
// - Events, errors and done reach each subscription asynchronously (each in
//   its own microtask), in the order they were added.
// - A subscription sees only what is added after it subscribed.
// - A cancelled subscription receives nothing more, not even what was
//   already queued for it.
// - A StreamSubscription handle cancels its subscription when destroyed, so
//   callbacks never outlive the object that listens.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "core/async/future.h"
#include "core/async/loop.h"

namespace orvane {

namespace detail {

class SubscriptionBase {
 public:
  virtual ~SubscriptionBase() = default;
  virtual void cancel() = 0;
};

}  // namespace detail

class StreamSubscription {
 public:
  StreamSubscription() = default;
  explicit StreamSubscription(std::shared_ptr<detail::SubscriptionBase> sub) : sub_(std::move(sub)) {}
  StreamSubscription(StreamSubscription&&) noexcept = default;
  StreamSubscription& operator=(StreamSubscription&& other) noexcept {
    if (this != &other) {
      cancel();
      sub_ = std::move(other.sub_);
    }
    return *this;
  }
  ~StreamSubscription() { cancel(); }

  void cancel() {
    if (auto sub = std::exchange(sub_, nullptr)) sub->cancel();
  }
  bool active() const { return sub_ != nullptr; }

 private:
  std::shared_ptr<detail::SubscriptionBase> sub_;
};

template <typename T>
class StreamController;

template <typename T>
class Stream {
 public:
  using DataHandler = std::function<void(const T&)>;
  using ErrorHandler = std::function<void(std::exception_ptr)>;
  using DoneHandler = std::function<void()>;

  Stream() = default;

  [[nodiscard]] StreamSubscription listen(DataHandler onData, ErrorHandler onError = {},
                                          DoneHandler onDone = {}) const;

  // The next event (or error); a StateError when the stream closes first.
  Future<T> first() const;

 private:
  friend class StreamController<T>;
  struct Shared;
  explicit Stream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

template <typename T>
struct Stream<T>::Shared {
  struct Done {};
  using Event = std::variant<T, std::exception_ptr, Done>;

  struct Subscription : detail::SubscriptionBase, std::enable_shared_from_this<Subscription> {
    std::weak_ptr<Shared> owner;
    DataHandler onData;
    ErrorHandler onError;
    DoneHandler onDone;
    std::deque<Event> pending;
    bool cancelled = false;
    bool orphaned = false;

    void enqueue(Event event) {
      pending.push_back(std::move(event));
      std::weak_ptr<Subscription> weak = this->shared_from_this();
      Loop::current().scheduleMicrotask([weak] {
        if (auto self = weak.lock()) self->deliverOne();
      });
    }

    void deliverOne() {
      if (cancelled || pending.empty()) return;
      Event event = std::move(pending.front());
      pending.pop_front();
      // Keep this subscription alive while its handler runs, even if the
      // handler cancels it.
      auto keep = this->shared_from_this();
      if (auto* data = std::get_if<T>(&event)) {
        if (onData) onData(*data);
      } else if (auto* error = std::get_if<std::exception_ptr>(&event)) {
        if (onError) {
          onError(*error);
        } else {
          Loop::current().reportError(*error);
        }
      } else {
        auto done = std::move(onDone);
        detach();
        if (done) done();
      }
      if (orphaned && pending.empty()) detach();
    }

    void orphan() {
      orphaned = true;
      if (pending.empty()) detach();
    }

    void detach() {
      if (cancelled) return;
      cancelled = true;
      pending.clear();
      if (auto shared = owner.lock()) shared->remove(this);
      onData = nullptr;
      onError = nullptr;
      onDone = nullptr;
    }

    void cancel() override { detach(); }
  };

  std::vector<std::shared_ptr<Subscription>> subscriptions;
  bool closed = false;
  std::function<void()> onListen;
  std::function<void()> onCancel;

  void remove(Subscription* sub) {
    for (auto it = subscriptions.begin(); it != subscriptions.end(); ++it) {
      if (it->get() == sub) {
        auto keep = *it;
        subscriptions.erase(it);
        if (subscriptions.empty() && onCancel && !closed) {
          auto callback = onCancel;
          callback();
        }
        return;
      }
    }
  }

  void broadcast(const Event& event) {
    // Copy: enqueue never changes the list, but keep iteration independent
    // of later edits anyway.
    auto current = subscriptions;
    for (auto& sub : current) sub->enqueue(event);
  }
};

template <typename T>
StreamSubscription Stream<T>::listen(DataHandler onData, ErrorHandler onError, DoneHandler onDone) const {
  auto sub = std::make_shared<typename Shared::Subscription>();
  sub->owner = shared_;
  sub->onData = std::move(onData);
  sub->onError = std::move(onError);
  sub->onDone = std::move(onDone);
  if (shared_->closed) {
    sub->enqueue(typename Shared::Done{});
    return StreamSubscription(sub);
  }
  shared_->subscriptions.push_back(sub);
  if (shared_->subscriptions.size() == 1 && shared_->onListen) {
    auto callback = shared_->onListen;
    callback();
  }
  return StreamSubscription(sub);
}

template <typename T>
Future<T> Stream<T>::first() const {
  struct Waiter {
    Completer<T> completer;
    StreamSubscription subscription;
  };
  auto waiter = std::make_shared<Waiter>();
  std::weak_ptr<Waiter> weak = waiter;
  // The subscription's handlers own the waiter; releasing the subscription
  // from inside a handler is safe because delivery keeps it alive.
  waiter->subscription = listen(
      [waiter](const T& value) {
        if (waiter->completer.isCompleted()) return;
        waiter->completer.complete(value);
        waiter->subscription.cancel();
      },
      [waiter](std::exception_ptr error) {
        if (waiter->completer.isCompleted()) return;
        waiter->completer.completeError(error);
        waiter->subscription.cancel();
      },
      [waiter] {
        if (waiter->completer.isCompleted()) return;
        waiter->completer.completeError(StateError("No element"));
      });
  return waiter->completer.future();
}

template <typename T>
class StreamController {
 public:
  // onListen runs when the first subscription starts, onCancel when the last
  // one is cancelled.
  explicit StreamController(std::function<void()> onListen = {}, std::function<void()> onCancel = {})
      : shared_(std::make_shared<typename Stream<T>::Shared>()) {
    shared_->onListen = std::move(onListen);
    shared_->onCancel = std::move(onCancel);
  }
  StreamController(const StreamController&) = delete;
  StreamController& operator=(const StreamController&) = delete;
  // Nothing can be added any more: each subscription still receives what was
  // queued for it, then releases its handlers (and what they hold) without
  // receiving done.
  ~StreamController() {
    shared_->closed = true;
    shared_->onCancel = nullptr;
    auto subscriptions = std::move(shared_->subscriptions);
    shared_->subscriptions.clear();
    for (auto& sub : subscriptions) sub->orphan();
  }

  Stream<T> stream() const { return Stream<T>(shared_); }

  void add(T event) {
    if (shared_->closed) throw StateError("Cannot add event after closing");
    shared_->broadcast(typename Stream<T>::Shared::Event(std::in_place_index<0>, std::move(event)));
  }
  void addError(std::exception_ptr error) {
    if (shared_->closed) throw StateError("Cannot add event after closing");
    shared_->broadcast(typename Stream<T>::Shared::Event(std::in_place_index<1>, std::move(error)));
  }
  // Delivers done to every subscription after what is queued; idempotent.
  void close() {
    if (shared_->closed) return;
    shared_->closed = true;
    shared_->broadcast(typename Stream<T>::Shared::Done{});
    shared_->subscriptions.clear();
  }

  bool isClosed() const { return shared_->closed; }
  bool hasListener() const { return !shared_->subscriptions.empty(); }

 private:
  std::shared_ptr<typename Stream<T>::Shared> shared_;
};

}  // namespace orvane
