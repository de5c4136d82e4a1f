/*
 * Keeps the pairing credential and its rotation journal as two entries of a secure store, under
 * one service name. Store calls go through read, write and remove, which put a time limit on each,
 * and the larger operations are built from these three. Startup loading does not return the
 * credential; it only clears out entries that cannot be used. Cleanup comes in two forms:
 * deleteBestEffort hides failures, while clear reports them.
 */
#include "host/controller/pairing_keychain.h"

#include "core/async/timeout.h"
#include "core/json.h"
#include "core/text.h"

namespace orvane::host {
namespace {

using session::PairingCredential;
using session::PairingCredentialRotationJournal;
using session::SessionModel;

// The parameters are taken by value because a coroutine can outlive its caller's arguments;
// references could dangle after the first suspension.
Future<void> removeFrom(std::shared_ptr<platform::SecureStore> store, std::string service, std::string key) {
  try {
    co_await timeout(store->remove(service, key), kKeychainTimeout, "The keyring did not answer");
  } catch (const PlatformException& error) {
    if (!isIgnorableMacKeychainDeleteError(error)) throw;
  }
}

// Swallows timeouts as well, so a caller cannot tell whether the work succeeded.
Future<void> ignoringFailure(Future<void> work) {
  try {
    co_await work;
  } catch (...) {
  }
}

Future<void> deleteBothBestEffort(PairingKeychain keychain) {
  // Each removal has its own guard, so a failure of the first does not keep the second from being
  // tried.
  co_await ignoringFailure(keychain.remove(kPairingCredentialKey));
  co_await ignoringFailure(keychain.remove(kPairingRotationJournalKey));
}

// The stored pairing as a credential, none when it is not a JSON object.
std::optional<PairingCredential> decodeStored(const std::string& text) {
  const Value decoded = parseJson(text);
  const ValueMap* map = decoded.ifMap();
  // Valid JSON of another kind, such as a list, gives none; loadFrom then leaves the entry in
  // place.
  if (map == nullptr) return std::nullopt;
  return PairingCredential::fromJson(*map);
}

Future<void> loadFrom(PairingKeychain keychain) {
  bool unusable = false;
  try {
    const auto stored = co_await keychain.read(kPairingCredentialKey);
    if (!stored) co_return;
    const auto credential = decodeStored(*stored);
    // An accountV1 credential must not be kept on disk, and persist refuses to write one, so a
    // stored one is discarded.
    unusable = credential && credential->sessionModel() == SessionModel::accountV1;
  } catch (const TimeoutException&) {
    // A keyring that did not answer says nothing about the stored data, so a timeout goes to the
    // caller and nothing is deleted. Other failures count as an unusable entry.
    throw;
  } catch (...) {
    unusable = true;
  }
  // The flag carries the decision out of the handler, because co_await is not allowed inside a
  // catch block.
  if (unusable) co_await deleteBothBestEffort(keychain);
}

Future<void> clearBoth(PairingKeychain keychain) {
  // Both removals are requested before either is awaited, and the journal is awaited even if the
  // credential fails. When both fail, the credential's error is the one reported.
  auto pairing = keychain.remove(kPairingCredentialKey);
  auto journal = keychain.remove(kPairingRotationJournalKey);
  std::exception_ptr failure;
  try {
    co_await pairing;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    co_await journal;
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

Future<std::optional<PairingCredentialRotationJournal>> journalFrom(PairingKeychain keychain) {
  const auto stored = co_await keychain.read(kPairingRotationJournalKey);
  if (!stored) co_return std::nullopt;
  bool undecodable = false;
  std::optional<PairingCredentialRotationJournal> journal;
  try {
    journal = PairingCredentialRotationJournal::decode(*stored);
  } catch (const FormatException&) {
    // A damaged journal is treated as absent: it is removed if possible and the caller gets none.
    // Other exceptions pass through.
    undecodable = true;
  }
  if (undecodable) co_await ignoringFailure(keychain.remove(kPairingRotationJournalKey));
  co_return journal;
}

}  // namespace

bool isIgnorableMacKeychainDeleteError(const PlatformException& error) {
  // Code, message and details are joined because the marker may be in any of them. For example,
  // code "failed" with message "Status -34018" becomes "failed status -34018" and matches, so
  // removeFrom treats the deletion as done.
  std::string joined = error.code();
  if (error.platformMessage()) joined += " " + *error.platformMessage();
  if (!error.details().isNull()) {
    joined += " " + (error.details().isString() ? error.details().asString() : error.details().describe());
  }
  const std::string lower = asciiLower(joined);
  return lower.find("-34018") != std::string::npos || lower.find("errsecmissingentitlement") != std::string::npos ||
         lower.find("required entitlement isn't present") != std::string::npos;
}

PairingKeychain::PairingKeychain(std::shared_ptr<platform::SecureStore> store, std::string service)
    : store_(std::move(store)), service_(std::move(service)) {}

Future<std::optional<std::string>> PairingKeychain::read(std::string key) const {
  return timeout(store_->get(service_, std::move(key)), kKeychainTimeout, "The keyring did not answer");
}

Future<void> PairingKeychain::write(std::string key, std::string value) const {
  return timeout(store_->put(service_, std::move(key), std::move(value)), kKeychainTimeout,
                 "The keyring did not answer");
}

Future<void> PairingKeychain::remove(std::string key) const { return removeFrom(store_, service_, std::move(key)); }

// The coroutine receives a copy of this keychain, so pending work does not depend on this object
// staying alive.
Future<void> PairingKeychain::loadAtStartUp() const { return loadFrom(*this); }

Future<void> PairingKeychain::deleteBestEffort() const { return deleteBothBestEffort(*this); }

Future<void> PairingKeychain::clear() const { return clearBoth(*this); }

Future<void> PairingKeychain::persist(const PairingCredential& credential) const {
  if (credential.sessionModel() == SessionModel::accountV1) {
    // The refusal arrives through the returned future, like a store failure, so callers handle
    // both in one place.
    return makeFailedFuture<void>(
        std::make_exception_ptr(StateError("Account session capabilities must remain in memory")));
  }
  return write(kPairingCredentialKey, toJson(Value(credential.toJson())));
}

Future<std::optional<PairingCredentialRotationJournal>> PairingKeychain::loadJournal() const {
  return journalFrom(*this);
}

Future<void> PairingKeychain::saveJournal(const PairingCredentialRotationJournal& journal) const {
  return write(kPairingRotationJournalKey, journal.encode());
}

Future<void> PairingKeychain::clearJournal() const { return remove(kPairingRotationJournalKey); }

}  // namespace orvane::host
