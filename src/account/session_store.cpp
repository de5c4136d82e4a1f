#include "account/session_store.h"

#include <map>

#include "account/worker_auth_session.h"
#include "core/async/timeout.h"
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

// One mutex for every store on a loop (the application has one loop).
std::shared_ptr<AsyncMutex> storeMutexOf(Loop& loop) {
  static std::map<Loop*, std::weak_ptr<AsyncMutex>> mutexes;
  auto& slot = mutexes[&loop];
  auto mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<AsyncMutex>();
    slot = mutex;
  }
  return mutex;
}

}  // namespace

SecureWorkerAuthSessionStore::SecureWorkerAuthSessionStore(WorkerAuthConfiguration configuration,
                                                           std::shared_ptr<platform::SecureStore> keychain,
                                                           Duration operationLimit)
    : mutex_(storeMutexOf(Loop::current())) {
  std::string key = "pellidor.account_session.v2." + hex(platform::sha256(platform::bytesOf(configuration.baseUri())));
  state_ = std::make_shared<State>(State{std::move(configuration), std::move(keychain), std::move(key), operationLimit});
}

bool SecureWorkerAuthSessionStore::decodes(const State& state, const std::string& text) {
  try {
    WorkerAuthSession::decode(text, state.configuration, true);
    return true;
  } catch (const WorkerAuthSessionFormatException&) {
    return false;
  }
}

Future<std::optional<std::string>> SecureWorkerAuthSessionStore::read() {
  return mutex_->run<std::optional<std::string>>([state = state_] {
    return timeout(readNow(state), state->operationLimit, "The keychain did not answer in time");
  });
}

Future<void> SecureWorkerAuthSessionStore::write(std::string text) {
  return mutex_->run<void>([state = state_, text = std::move(text)] {
    return timeout(writeNow(state, text), state->operationLimit, "The keychain did not answer in time");
  });
}

Future<void> SecureWorkerAuthSessionStore::remove() {
  return mutex_->run<void>([state = state_] {
    return timeout(removeNow(state), state->operationLimit, "The keychain did not answer in time");
  });
}

Task<std::optional<std::string>> SecureWorkerAuthSessionStore::readNow(std::shared_ptr<State> state) {
  const auto value = co_await state->keychain->get(kService, state->key);
  if (value == kTombstone) {
    co_await removeMatchingLegacy(state, std::nullopt);
    co_return std::nullopt;
  }
  if (value) {
    if (decodes(*state, *value)) co_await removeMatchingLegacy(state, *value);
    co_return value;
  }
  const auto legacy = co_await state->keychain->get(kService, kLegacyKey);
  if (!legacy || !decodes(*state, *legacy)) co_return std::nullopt;
  co_await state->keychain->put(kService, state->key, *legacy);
  co_await removeMatchingLegacy(state, *legacy);
  co_return legacy;
}

Task<void> SecureWorkerAuthSessionStore::writeNow(std::shared_ptr<State> state, std::string text) {
  WorkerAuthSession::decode(text, state->configuration, true);
  co_await state->keychain->put(kService, state->key, text);
  co_await removeMatchingLegacy(state, std::nullopt);
}

Task<void> SecureWorkerAuthSessionStore::removeNow(std::shared_ptr<State> state) {
  co_await state->keychain->put(kService, state->key, kTombstone);
  co_await removeMatchingLegacy(state, std::nullopt);
}

Task<void> SecureWorkerAuthSessionStore::removeMatchingLegacy(std::shared_ptr<State> state,
                                                              std::optional<std::string> expected) {
  const auto legacy = co_await state->keychain->get(kService, kLegacyKey);
  if (!legacy || (expected && *legacy != *expected) || !decodes(*state, *legacy)) co_return;
  co_await state->keychain->remove(kService, kLegacyKey);
}

}  // namespace orvane::account
