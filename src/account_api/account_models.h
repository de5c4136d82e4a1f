// The account, device and deletion records of the account API, read only
// from server answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace orvane::account_api {

// Plain value records for accounts, devices and deletions, with the enums they use. Each record is
// filled by its static fromJson, which throws an AccountApiException when the answer breaks a
// rule, and wireText gives the text by which an enum value is known in answers.
enum class AccountStatus { active, disabled, deleting };
enum class AccountDeviceRole { host, controller };
enum class AccountDeviceTrustState { pending, trusted, revoked };
enum class IdentityDeletionStatus { pending, complete };

// The readers match answers against these texts, so changing one also changes what is accepted.
std::string_view wireText(AccountStatus value);
std::string_view wireText(AccountDeviceRole value);
std::string_view wireText(AccountDeviceTrustState value);
std::string_view wireText(IdentityDeletionStatus value);

struct Account {
  std::string accountId;
  AccountStatus status = AccountStatus::active;
  std::int64_t createdAtMs = 0;
  // Empty when the server sends null.
  std::optional<std::string> email;
  bool emailVerified = false;
  friend bool operator==(const Account&, const Account&) = default;

  // Exactly the five keys; the members a server may add later are refused.
  static Account fromJson(const ValueMap& object);
};

struct AccountDevice {
  std::string deviceId;
  AccountDeviceRole role = AccountDeviceRole::host;
  std::string displayName;
  std::string platform;
  AccountDeviceTrustState trustState = AccountDeviceTrustState::pending;
  bool remoteEnabled = false;
  std::optional<std::int64_t> lastSeenAtMs;
  std::int64_t createdAtMs = 0;
  // Null in the answer leaves this empty; it is read independently of trustState, and the two are
  // not compared.
  std::optional<std::int64_t> revokedAtMs;
  friend bool operator==(const AccountDevice&, const AccountDevice&) = default;

  static AccountDevice fromJson(const ValueMap& object);
};

struct AccountDeletionStatus {
  bool businessDeletionComplete = false;
  IdentityDeletionStatus identityDeletionStatus = IdentityDeletionStatus::pending;

  static AccountDeletionStatus fromJson(const ValueMap& object);
};

// The answer also holds status and deletedAtMs, which fromJson checks and then drops.
struct AccountDeletionResult {
  std::string accountId;
  bool deletionComplete = false;
  bool identityDeletionQueued = false;

  static AccountDeletionResult fromJson(const ValueMap& object);
};

}  // namespace orvane::account_api
