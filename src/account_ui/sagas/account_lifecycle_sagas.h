// The durable records of the two multi-step lifecycle runs: signing this
// installation out of the account and deleting the account. Each names the
// step that comes next; the stores keep one record per subject and one
// pending pointer per kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace orvane::account_ui {

enum class AccountSignOutSagaPhase {
  serverRevocationPending,
  localCleanupPending,
  installationRotationPending,
  identitySignOutPending,
};

enum class AccountDeletionSagaPhase {
  serverDeletionPending,
  identityDeletionStatusPending,
  localCleanupPending,
  installationRotationPending,
  identitySignOutPending,
  identitySignOutConfirmed,
};

std::string_view nameOf(AccountSignOutSagaPhase phase);
std::string_view nameOf(AccountDeletionSagaPhase phase);
std::optional<AccountSignOutSagaPhase> signOutPhaseNamed(std::string_view name);
std::optional<AccountDeletionSagaPhase> deletionPhaseNamed(std::string_view name);

struct AccountSignOutSaga {
  std::string authSubject;
  std::string accountId;
  AccountSignOutSagaPhase phase = AccountSignOutSagaPhase::serverRevocationPending;
  std::int64_t startedAtMs = 0;

  AccountSignOutSaga advance(AccountSignOutSagaPhase next) const {
    AccountSignOutSaga copy = *this;
    copy.phase = next;
    return copy;
  }
  friend bool operator==(const AccountSignOutSaga&, const AccountSignOutSaga&) = default;
};

struct AccountDeletionSaga {
  std::string authSubject;
  std::optional<std::string> accountId;
  AccountDeletionSagaPhase phase = AccountDeletionSagaPhase::serverDeletionPending;
  std::int64_t startedAtMs = 0;

  // The account id is replaced only when one is given.
  AccountDeletionSaga advance(AccountDeletionSagaPhase next,
                              std::optional<std::string> newAccountId = std::nullopt) const {
    AccountDeletionSaga copy = *this;
    copy.phase = next;
    if (newAccountId) copy.accountId = std::move(newAccountId);
    return copy;
  }
  friend bool operator==(const AccountDeletionSaga&, const AccountDeletionSaga&) = default;
};

struct AccountSignOutPending {
  std::string authSubject;
  AccountSignOutSagaPhase phase;
  bool hasRecord = false;
  friend bool operator==(const AccountSignOutPending&, const AccountSignOutPending&) = default;
};

struct AccountDeletionPending {
  std::string authSubject;
  AccountDeletionSagaPhase phase;
  bool hasRecord = false;
  friend bool operator==(const AccountDeletionPending&, const AccountDeletionPending&) = default;
};

// "AccountSignOutSagaCorruptedException(<subject or null>): Stored sign-out
// recovery state is invalid."
class AccountSignOutSagaCorruptedException : public Exception {
 public:
  explicit AccountSignOutSagaCorruptedException(std::optional<std::string> authSubject = std::nullopt)
      : Exception("Stored sign-out recovery state is invalid."), authSubject_(std::move(authSubject)) {}
  const std::optional<std::string>& authSubject() const { return authSubject_; }
  std::string errorType() const override { return "AccountSignOutSagaCorruptedException"; }
  std::string toString() const override {
    return "AccountSignOutSagaCorruptedException(" + authSubject_.value_or("null") + "): " + message();
  }

 private:
  std::optional<std::string> authSubject_;
};

// "AccountDeletionSagaCorruptedException: Stored account-deletion recovery
// state is invalid."; the subject is kept for the caller only.
class AccountDeletionSagaCorruptedException : public Exception {
 public:
  explicit AccountDeletionSagaCorruptedException(std::optional<std::string> authSubject = std::nullopt)
      : Exception("Stored account-deletion recovery state is invalid."), authSubject_(std::move(authSubject)) {}
  const std::optional<std::string>& authSubject() const { return authSubject_; }
  std::string errorType() const override { return "AccountDeletionSagaCorruptedException"; }
  std::string toString() const override { return "AccountDeletionSagaCorruptedException: " + message(); }

 private:
  std::optional<std::string> authSubject_;
};

// The server still reports the identity deletion as pending.
class AccountDeletionStillPendingException : public Exception {
 public:
  AccountDeletionStillPendingException() : Exception("Account deletion is pending.") {}
  std::string errorType() const override { return "AccountDeletionStillPendingException"; }
  std::string toString() const override { return "AccountDeletionStillPendingException: " + message(); }
};

}  // namespace orvane::account_ui
