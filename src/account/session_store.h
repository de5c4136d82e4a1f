// The one stored account session of this installation, in the keychain under
// a key bound to the configured server. It migrates the legacy key and marks
// sign-outs with a tombstone. Every operation of every store on a loop runs
// one at a time, and each is bounded while the keyring works on its own: a
// keyring that does not answer fails the operation with a TimeoutException
// instead of holding up every later token request. The time the user takes
// over an unlock prompt does not count, however long it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async/async_mutex.h"
#include "account/worker_auth_configuration.h"
#include "core/async/future.h"
#include "platform/account_support/secure_store.h"

namespace orvane::account {

class SecureWorkerAuthSessionStore {
 public:
  static constexpr const char* kService = "pellidor_account";
  static constexpr const char* kLegacyKey = "pellidor.account_session.v1";
  static constexpr const char* kTombstone = "pellidor.account_session.signed_out.v1";
  static constexpr Duration kOperationLimit = std::chrono::seconds(12);

  SecureWorkerAuthSessionStore(WorkerAuthConfiguration configuration,
                               std::shared_ptr<platform::SecureStore> keychain,
                               Duration operationLimit = kOperationLimit);

  // "pellidor.account_session.v2." and the SHA-256 of the base URI in hex.
  const std::string& key() const { return state_->key; }

  // The stored text for this configuration, or none.
  Future<std::optional<std::string>> read();
  // Stores a text after checking that it decodes for this configuration
  // (WorkerAuthSessionFormatException otherwise, before anything is stored).
  Future<void> write(std::string text);
  // Marks the session as signed out with the tombstone; when the keyring
  // refuses that write, removes the item instead. Fails (with the write's
  // error) only when the session text may still be there.
  Future<void> remove();

 private:
  struct State {
    WorkerAuthConfiguration configuration;
    std::shared_ptr<platform::SecureStore> keychain;
    std::string key;
    Duration operationLimit;
  };
  // The operations of every store on a loop, one at a time; each takes the
  // next turn number, so an operation abandoned at its time limit can tell
  // that a later one has started and must change nothing more.
  struct Turns {
    AsyncMutex mutex;
    std::uint64_t latest = 0;
  };
  struct Operation {
    std::shared_ptr<State> state;
    std::shared_ptr<Turns> turns;
    std::uint64_t turn;
    bool current() const { return turns->latest == turn; }
  };
  static std::shared_ptr<Turns> turnsOf(Loop& loop);
  static Operation begin(std::shared_ptr<State> state, std::shared_ptr<Turns> turns);
  static Task<std::optional<std::string>> readNow(Operation operation);
  static Task<void> writeNow(Operation operation, std::string text);
  static Task<void> removeNow(Operation operation);
  static Task<void> removeMatchingLegacy(Operation operation, std::optional<std::string> expected);
  static bool decodes(const State& state, const std::string& text);

  std::shared_ptr<State> state_;
  std::shared_ptr<Turns> turns_;
};

}  // namespace orvane::account
