/*
 * Keeps one session text per server in the keychain and carries an older, shared item over to the
 * new key. The public operations queue on a mutex shared by the stores of a loop, take a turn
 * number when they start to run, and hand a coroutine to the bounded wait. Giving up the wait does
 * not stop that coroutine, so the migration and the legacy clean-up compare turns before they
 * change the keychain.
 */
#include "account/session_store.h"

#include <map>

#include "account/worker_auth_session.h"
#include "platform/account_support/keyring_wait.h"
#include "platform/crypto.h"

namespace orvane::account {

namespace {

std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

}  // namespace

// One chain of turns for every store on a loop (the application has one loop).
std::shared_ptr<SecureWorkerAuthSessionStore::Turns> SecureWorkerAuthSessionStore::turnsOf(Loop& loop) {
  // Weak pointers let a chain end with its last holder, be it a store or an operation still under
  // way; the next store on that loop then starts a new one.
  static std::map<Loop*, std::weak_ptr<Turns>> all;
  auto& slot = all[&loop];
  auto turns = slot.lock();
  if (!turns) {
    turns = std::make_shared<Turns>();
    slot = turns;
  }
  return turns;
}

SecureWorkerAuthSessionStore::SecureWorkerAuthSessionStore(WorkerAuthConfiguration configuration,
                                                           std::shared_ptr<platform::SecureStore> keychain,
                                                           Duration operationLimit)
    : turns_(turnsOf(Loop::current())) {
  // The hash must be taken before the configuration is moved into the state below.
  std::string key = "pellidor.account_session.v2." + hex(platform::sha256(platform::bytesOf(configuration.baseUri())));
  state_ = std::make_shared<State>(State{std::move(configuration), std::move(keychain), std::move(key), operationLimit});
}

// Only a format error means "not ours"; other exceptions pass through to the caller.
bool SecureWorkerAuthSessionStore::decodes(const State& state, const std::string& text) {
  try {
    WorkerAuthSession::decode(text, state.configuration, true);
    return true;
  } catch (const WorkerAuthSessionFormatException&) {
    return false;
  }
}

SecureWorkerAuthSessionStore::Operation SecureWorkerAuthSessionStore::begin(std::shared_ptr<State> state,
                                                                            std::shared_ptr<Turns> turns) {
  // This runs inside the mutex, not at queueing time, so an operation that merely waits does not
  // make the running one stale.
  const std::uint64_t turn = ++turns->latest;
  return Operation{std::move(state), std::move(turns), turn};
}

Future<std::optional<std::string>> SecureWorkerAuthSessionStore::read() {
  // The lambda holds the shared state and turns instead of the store itself, so a queued operation
  // outlives its store.
  return turns_->mutex.run<std::optional<std::string>>([state = state_, turns = turns_] {
    return platform::boundedKeyringWait(state->keychain, readNow(begin(state, turns)),
                                          state->operationLimit, "The keyring did not answer in time");
  });
}

Future<void> SecureWorkerAuthSessionStore::write(std::string text) {
  return turns_->mutex.run<void>([state = state_, turns = turns_, text = std::move(text)] {
    return platform::boundedKeyringWait(state->keychain, writeNow(begin(state, turns), text),
                                          state->operationLimit, "The keyring did not answer in time");
  });
}

Future<void> SecureWorkerAuthSessionStore::remove() {
  return turns_->mutex.run<void>([state = state_, turns = turns_] {
    return platform::boundedKeyringWait(state->keychain, removeNow(begin(state, turns)),
                                          state->operationLimit, "The keyring did not answer in time");
  });
}

Task<std::optional<std::string>> SecureWorkerAuthSessionStore::readNow(Operation operation) {
  const auto& state = operation.state;
  const auto value = co_await state->keychain->get(kService, state->key);
  if (value == kTombstone) {
    // The tombstone ends the read before the legacy item is considered for migration, so a
    // sign-out is not undone by an old session.
    co_await removeMatchingLegacy(operation, std::nullopt);
    co_return std::nullopt;
  }
  if (value) {
    if (decodes(*state, *value)) co_await removeMatchingLegacy(operation, *value);
    co_return value;
  }
  const auto legacy = co_await state->keychain->get(kService, kLegacyKey);
  if (!legacy || !decodes(*state, *legacy)) co_return std::nullopt;
  // Abandoned at its time limit: a later write or sign-out has the last word.
  if (!operation.current()) co_return std::nullopt;
  // The copy is stored before the original is removed, so a failure between the two steps still
  // leaves one.
  co_await state->keychain->put(kService, state->key, *legacy);
  co_await removeMatchingLegacy(operation, *legacy);
  co_return legacy;
}

Task<void> SecureWorkerAuthSessionStore::writeNow(Operation operation, std::string text) {
  const auto& state = operation.state;
  // Called only for its exception; the decoded session is not used.
  WorkerAuthSession::decode(text, state->configuration, true);
  co_await state->keychain->put(kService, state->key, text);
  co_await removeMatchingLegacy(operation, std::nullopt);
}

Task<void> SecureWorkerAuthSessionStore::removeNow(Operation operation) {
  const auto& state = operation.state;
  std::exception_ptr markFailure;
  try {
    co_await state->keychain->put(kService, state->key, kTombstone);
  } catch (...) {
    // A handler cannot contain co_await, so the error is kept and the fallback removal runs after
    // the try block.
    markFailure = std::current_exception();
  }
  if (markFailure) {
    // The session text left under the key would sign the user back in at
    // the next start; no item at all reads as signed out as well.
    bool removed = false;
    try {
      co_await state->keychain->remove(kService, state->key);
      removed = true;
    } catch (...) {
    }
    if (!removed) std::rethrow_exception(markFailure);
  }
  // This counts most when the item was removed instead of marked: with no tombstone, the next read
  // would migrate a remaining legacy session.
  co_await removeMatchingLegacy(operation, std::nullopt);
}

Task<void> SecureWorkerAuthSessionStore::removeMatchingLegacy(Operation operation,
                                                              std::optional<std::string> expected) {
  const auto& state = operation.state;
  const auto legacy = co_await state->keychain->get(kService, kLegacyKey);
  // No expected text means that whatever decodes for this server may go. A text that does not
  // decode, such as another server's session, stays.
  if (!legacy || (expected && *legacy != *expected) || !decodes(*state, *legacy)) co_return;
  // The get above may have answered after the time limit, when a later operation already owns the
  // keychain items.
  if (!operation.current()) co_return;
  co_await state->keychain->remove(kService, kLegacyKey);
}

}  // namespace orvane::account
