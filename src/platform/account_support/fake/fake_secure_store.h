// An in-memory keychain for tests that can fail, delay or hang any kind of
// operation, or make it wait for an unlock prompt that the user answers
// after a while.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "core/async/loop.h"
#include "platform/account_support/secure_store.h"

namespace orvane::platform {

enum class SecureStoreOperation { get, put, remove };

class FakeSecureStore final : public SecureStore {
 public:
  struct Fault {
    // Fails the operation with this error (after the delay, if any).
    std::exception_ptr error{};
    // The operation completes this long after it was called.
    Duration delay{};
    // The operation does nothing until releaseHung().
    bool hang = false;
    // The keyring is locked: an unlock prompt shows first and the user
    // answers it this long after; then the operation goes on as above.
    Duration prompt{};
  };

  Future<std::optional<std::string>> get(std::string service, std::string key) override;
  Future<void> put(std::string service, std::string key, std::string value) override;
  Future<void> remove(std::string service, std::string key) override;

  // Applies to every later call of the operation until cleared.
  void setFault(SecureStoreOperation operation, Fault fault);
  void clearFaults();
  // Applies to the next call of the operation only, before any lasting fault.
  void faultNext(SecureStoreOperation operation, Fault fault);

  // Runs the hung operations now, in call order.
  void releaseHung();
  std::size_t hungCount() const { return hung_.size(); }

  // Direct access to the contents, bypassing faults.
  std::optional<std::string> peek(const std::string& service, const std::string& key) const;
  void seed(const std::string& service, const std::string& key, std::string value);
  std::size_t callCount(SecureStoreOperation operation) const;

 private:
  using Item = std::pair<std::string, std::string>;
  Fault takeFault(SecureStoreOperation operation);
  // Runs action (which completes the caller's future) according to the fault.
  void schedule(const Fault& fault, std::function<void()> action, std::function<void(std::exception_ptr)> fail);
  void proceed(const Fault& fault, std::function<void()> run);

  std::map<Item, std::string> items_;
  std::map<SecureStoreOperation, Fault> lasting_;
  std::map<SecureStoreOperation, std::deque<Fault>> once_;
  std::map<SecureStoreOperation, std::size_t> calls_;
  std::vector<std::function<void()>> hung_;
};

}  // namespace orvane::platform
