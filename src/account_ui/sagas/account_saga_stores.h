// The two lifecycle saga stores over the preferences. Every operation first
// fails with the store's corrupted exception when a key of an earlier format
// is present, re-reads the preferences (no cache, no lock) and repairs on its
// own only a pointer that is one phase behind its record or missing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account_ui/sagas/account_lifecycle_sagas.h"
#include "core/async/future.h"
#include "platform/account_support/preferences.h"

namespace orvane::account_ui {

class AccountSignOutSagaStore {
 public:
  virtual ~AccountSignOutSagaStore() = default;
  virtual Future<std::optional<AccountSignOutSaga>> load(std::string authSubject) = 0;
  virtual Future<std::optional<AccountSignOutPending>> loadPending() = 0;
  virtual Future<void> save(AccountSignOutSaga saga) = 0;
  virtual Future<void> clear(std::string authSubject) = 0;
};

class AccountDeletionSagaStore {
 public:
  virtual ~AccountDeletionSagaStore() = default;
  virtual Future<std::optional<AccountDeletionSaga>> load(std::string authSubject) = 0;
  virtual Future<std::optional<AccountDeletionPending>> loadPending() = 0;
  virtual Future<void> save(AccountDeletionSaga saga) = 0;
  virtual Future<void> clear(std::string authSubject) = 0;
};

class PreferencesAccountSignOutSagaStore final : public AccountSignOutSagaStore {
 public:
  explicit PreferencesAccountSignOutSagaStore(std::shared_ptr<platform::Preferences> preferences)
      : preferences_(std::move(preferences)) {}

  Future<std::optional<AccountSignOutSaga>> load(std::string authSubject) override;
  Future<std::optional<AccountSignOutPending>> loadPending() override;
  // Writes the record, then the pointer; a sign-out may start at any phase
  // and move by any number of phases.
  Future<void> save(AccountSignOutSaga saga) override;
  // Only at identitySignOutPending when the pointer names the subject; a
  // record the pointer does not name is removed unread.
  Future<void> clear(std::string authSubject) override;

 private:
  using Prefs = std::shared_ptr<platform::Preferences>;
  static Task<void> saveIn(Prefs preferences, AccountSignOutSaga saga);
  static Task<void> clearIn(Prefs preferences, std::string authSubject);

  Prefs preferences_;
};

class PreferencesAccountDeletionSagaStore final : public AccountDeletionSagaStore {
 public:
  explicit PreferencesAccountDeletionSagaStore(std::shared_ptr<platform::Preferences> preferences)
      : preferences_(std::move(preferences)) {}

  Future<std::optional<AccountDeletionSaga>> load(std::string authSubject) override;
  Future<std::optional<AccountDeletionPending>> loadPending() override;
  // Refuses a pointer of another subject, a changed account id or start
  // time, and any move of more than one phase.
  Future<void> save(AccountDeletionSaga saga) override;
  // Only at identitySignOutConfirmed; nothing pending removes nothing.
  Future<void> clear(std::string authSubject) override;

 private:
  using Prefs = std::shared_ptr<platform::Preferences>;
  static Task<void> saveIn(Prefs preferences, AccountDeletionSaga saga);
  static Task<void> clearIn(Prefs preferences, std::string authSubject);

  Prefs preferences_;
};

}  // namespace orvane::account_ui
