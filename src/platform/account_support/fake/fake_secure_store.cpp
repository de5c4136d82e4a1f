/*
 * Keeps items in a map and passes each get, put and remove through the fault chosen for that call.
 * The call first takes its fault, then schedule puts any prompt in front, and proceed hangs,
 * delays or runs the work. The work completes the caller's future through a shared completer.
 * Timers and hung work refer to the store, so it must outlive them.
 */
#include "platform/account_support/fake/fake_secure_store.h"

namespace orvane::platform {

// Counts the call even if it will fail or hang. One-time faults are used up first, in the order
// given, and leave the lasting fault in place for later calls.
FakeSecureStore::Fault FakeSecureStore::takeFault(SecureStoreOperation operation) {
  ++calls_[operation];
  auto& once = once_[operation];
  if (!once.empty()) {
    Fault fault = once.front();
    once.pop_front();
    return fault;
  }
  auto it = lasting_.find(operation);
  return it == lasting_.end() ? Fault{} : it->second;
}

void FakeSecureStore::schedule(const Fault& fault, std::function<void()> action,
                               std::function<void(std::exception_ptr)> fail) {
  // An error takes the place of the action, so a failing put or remove never touches the items.
  std::function<void()> run = fault.error ? std::function<void()>([fail, error = fault.error] { fail(error); })
                                          : std::move(action);
  if (fault.prompt > Duration::zero()) {
    promptShown();
    Loop& loop = Loop::current();
    // The delay starts only once the prompt is answered: a prompt of 2 s and a delay of 3 s
    // complete the call after 5 s.
    loop.addTimer(loop.now() + fault.prompt, [this, fault, run = std::move(run)]() mutable {
      promptAnswered();
      proceed(fault, std::move(run));
    });
  } else {
    proceed(fault, std::move(run));
  }
}

void FakeSecureStore::proceed(const Fault& fault, std::function<void()> run) {
  // Hanging wins over a delay, which is then ignored even after release.
  if (fault.hang) {
    hung_.push_back(std::move(run));
  } else if (fault.delay > Duration::zero()) {
    Loop& loop = Loop::current();
    loop.addTimer(loop.now() + fault.delay, std::move(run));
  } else {
    // Without a fault the work runs inside the call, before the caller has its future.
    run();
  }
}

Future<std::optional<std::string>> FakeSecureStore::get(std::string service, std::string key) {
  Completer<std::optional<std::string>> completer;
  schedule(
      takeFault(SecureStoreOperation::get),
      [this, completer, item = Item(service, key)] {
        // The lookup happens when the work runs, so a delayed get sees writes made in the
        // meantime.
        auto it = items_.find(item);
        completer.complete(it == items_.end() ? std::nullopt : std::optional<std::string>(it->second));
      },
      [completer](std::exception_ptr error) { completer.completeError(error); });
  return completer.future();
}

Future<void> FakeSecureStore::put(std::string service, std::string key, std::string value) {
  Completer<void> completer;
  schedule(
      takeFault(SecureStoreOperation::put),
      [this, completer, item = Item(service, key), value] {
        items_[item] = value;
        completer.complete();
      },
      [completer](std::exception_ptr error) { completer.completeError(error); });
  return completer.future();
}

Future<void> FakeSecureStore::remove(std::string service, std::string key) {
  Completer<void> completer;
  schedule(
      takeFault(SecureStoreOperation::remove),
      [this, completer, item = Item(service, key)] {
        items_.erase(item);
        completer.complete();
      },
      [completer](std::exception_ptr error) { completer.completeError(error); });
  return completer.future();
}

void FakeSecureStore::setFault(SecureStoreOperation operation, Fault fault) { lasting_[operation] = fault; }

// Work already hung or waiting on a timer keeps the fault it was given.
void FakeSecureStore::clearFaults() {
  lasting_.clear();
  once_.clear();
}

void FakeSecureStore::faultNext(SecureStoreOperation operation, Fault fault) {
  once_[operation].push_back(fault);
}

void FakeSecureStore::releaseHung() {
  // The list is emptied before the work runs, so an operation that hangs during the release waits
  // for the next one.
  auto hung = std::move(hung_);
  hung_.clear();
  for (auto& run : hung) run();
}

std::optional<std::string> FakeSecureStore::peek(const std::string& service, const std::string& key) const {
  auto it = items_.find(Item(service, key));
  return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void FakeSecureStore::seed(const std::string& service, const std::string& key, std::string value) {
  items_[Item(service, key)] = std::move(value);
}

std::size_t FakeSecureStore::callCount(SecureStoreOperation operation) const {
  auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

}  // namespace orvane::platform
