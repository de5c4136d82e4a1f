/*
 * Turns parsed server answers into account, device and deletion records, and enum values into
 * their wire texts. Each fromJson first demands the exact set of keys, then reads field by field,
 * so a record is returned complete or an exception leaves. Enum fields go through readEnum, which
 * compares the answer with wireText of each listed value; the same table of texts thus serves both
 * directions.
 */
#include "account_api/account_models.h"

#include "account_api/account_api_exception.h"
#include "account_api/account_api_json.h"

namespace orvane::account_api {

namespace {

// Tries each value until its wire text equals the answer's, case included: "host" gives
// AccountDeviceRole::host, "Host" is refused. A field that is not a string fails with the same
// error as an unknown text.
template <typename E, std::size_t N>
E readEnum(const ValueMap& object, std::string_view key, const E (&values)[N]) {
  const std::string* text = object.get(key).ifString();
  if (text) {
    for (E value : values) {
      if (wireText(value) == *text) return value;
    }
  }
  throw invalidResponseField(key);
}

// These arrays are what readEnum accepts. A new enumerator needs an entry here as well as a wire
// text, or answers that use it are refused.
constexpr AccountStatus kAccountStatuses[] = {AccountStatus::active, AccountStatus::disabled, AccountStatus::deleting};
constexpr AccountDeviceRole kRoles[] = {AccountDeviceRole::host, AccountDeviceRole::controller};
constexpr AccountDeviceTrustState kTrustStates[] = {AccountDeviceTrustState::pending, AccountDeviceTrustState::trusted,
                                                    AccountDeviceTrustState::revoked};
constexpr IdentityDeletionStatus kDeletionStatuses[] = {IdentityDeletionStatus::pending,
                                                        IdentityDeletionStatus::complete};

}  // namespace

std::string_view wireText(AccountStatus value) {
  switch (value) {
    case AccountStatus::active: return "active";
    case AccountStatus::disabled: return "disabled";
    case AccountStatus::deleting: return "deleting";
  }
  // Reached only by a value outside the enumerators, which readEnum never passes in.
  return "active";
}

std::string_view wireText(AccountDeviceRole value) {
  // Whatever is not host becomes "controller", so a third role would need a case of its own here.
  return value == AccountDeviceRole::host ? "host" : "controller";
}

std::string_view wireText(AccountDeviceTrustState value) {
  switch (value) {
    case AccountDeviceTrustState::pending: return "pending";
    case AccountDeviceTrustState::trusted: return "trusted";
    case AccountDeviceTrustState::revoked: return "revoked";
  }
  return "pending";
}

std::string_view wireText(IdentityDeletionStatus value) {
  return value == IdentityDeletionStatus::pending ? "pending" : "complete";
}

Account Account::fromJson(const ValueMap& object) {
  // Runs before the field readers, so a missing or extra key is reported as a wrong shape and not
  // as an invalid field.
  requireExactFields(object, {"accountId", "status", "createdAtMs", "email", "emailVerified"});
  Account account;
  account.accountId = requiredString(object, "accountId");
  account.status = readEnum(object, "status", kAccountStatuses);
  account.createdAtMs = requiredTimestamp(object, "createdAtMs");
  account.email = optionalEmail(object);
  account.emailVerified = requiredBool(object, "emailVerified");
  return account;
}

AccountDevice AccountDevice::fromJson(const ValueMap& object) {
  requireExactFields(object, {"deviceId", "role", "displayName", "platform", "trustState", "remoteEnabled",
                              "lastSeenAtMs", "createdAtMs", "revokedAtMs"});
  AccountDevice device;
  device.deviceId = requiredDeviceId(object);
  device.role = readEnum(object, "role", kRoles);
  device.displayName = requiredDisplayName(object);
  device.platform = requiredPlatform(object);
  device.trustState = readEnum(object, "trustState", kTrustStates);
  device.remoteEnabled = requiredBool(object, "remoteEnabled");
  // The key must be present even when there is no time to report; null stands for none.
  device.lastSeenAtMs = optionalTimestamp(object, "lastSeenAtMs");
  device.createdAtMs = requiredTimestamp(object, "createdAtMs");
  device.revokedAtMs = optionalTimestamp(object, "revokedAtMs");
  return device;
}

AccountDeletionStatus AccountDeletionStatus::fromJson(const ValueMap& object) {
  requireExactFields(object, {"businessDeletionComplete", "identityDeletionStatus"});
  AccountDeletionStatus status;
  status.businessDeletionComplete = requiredBool(object, "businessDeletionComplete");
  status.identityDeletionStatus = readEnum(object, "identityDeletionStatus", kDeletionStatuses);
  // Identity deletion may not be complete while business deletion is not. The pair false and
  // "complete" is refused, while true and "pending" is a normal intermediate state.
  if (status.identityDeletionStatus == IdentityDeletionStatus::complete && !status.businessDeletionComplete) {
    throw invalidResponseField("identityDeletionStatus");
  }
  return status;
}

AccountDeletionResult AccountDeletionResult::fromJson(const ValueMap& object) {
  requireExactFields(object, {"accountId", "status", "deletedAtMs", "deletionComplete", "identityDeletionQueued"});
  const std::string* status = object.get("status").ifString();
  // Only "deleting" is accepted, so the record does not store the status.
  if (!status || *status != "deleting") throw invalidResponseField("status");
  AccountDeletionResult result;
  result.accountId = requiredString(object, "accountId");
  // Called for its check alone: an invalid time still throws, but the value is not kept.
  requiredTimestamp(object, "deletedAtMs");
  result.deletionComplete = requiredBool(object, "deletionComplete");
  result.identityDeletionQueued = requiredBool(object, "identityDeletionQueued");
  return result;
}

}  // namespace orvane::account_api
