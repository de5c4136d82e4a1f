// The host's two keychain items: the stored pairing of the older session
// model and its rotation journal. Every access is bounded by 12 seconds and
// fails with TimeoutException after that.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "core/clock.h"
#include "core/errors.h"
#include "platform/account_support/secure_store.h"
#include "session/credentials/pairing_credential_rotation_journal.h"
#include "session/records/pairing_record.h"

namespace orvane::host {

inline constexpr const char* kPairingCredentialKey = "pellidor.pairing_credential";
inline constexpr const char* kPairingRotationJournalKey = "pellidor.pairing_credential_rotation";
inline constexpr Duration kKeychainTimeout = std::chrono::seconds(12);

// A delete refused only because the keychain entitlement is missing; it
// counts as done.
bool isIgnorableMacKeychainDeleteError(const PlatformException& error);

class PairingKeychain {
 public:
  PairingKeychain(std::shared_ptr<platform::SecureStore> store, std::string service);

  Future<std::optional<std::string>> read(std::string key) const;
  Future<void> write(std::string key, std::string value) const;
  // Ignorable entitlement errors count as done.
  Future<void> remove(std::string key) const;

  // The start-up read. Nothing stored, or a value that is not a JSON
  // object: nothing happens. A stored pairing of the account model, or an
  // unreadable or malformed one: both items are deleted best-effort. A
  // pairing of the older model stays stored and is not used. Only a time-out
  // passes on; it deletes nothing.
  Future<void> loadAtStartUp() const;

  // Deletes the pairing, then the journal, ignoring each failure.
  Future<void> deleteBestEffort() const;
  // Deletes both at the same time; a failure of either passes on.
  Future<void> clear() const;
  // Writes a pairing of the older model; one of the account model is
  // refused with StateError "Account session capabilities must remain in
  // memory".
  Future<void> persist(const session::PairingCredential& credential) const;

  // None when nothing is stored; an undecodable journal is deleted (ignoring
  // that delete's failure) and reads as none.
  Future<std::optional<session::PairingCredentialRotationJournal>> loadJournal() const;
  Future<void> saveJournal(const session::PairingCredentialRotationJournal& journal) const;
  Future<void> clearJournal() const;

 private:
  std::shared_ptr<platform::SecureStore> store_;
  std::string service_;
};

}  // namespace orvane::host
