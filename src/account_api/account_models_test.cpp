/*
 * Checks which answers the record readers accept and which error text the others give, along with
 * the text form of the exception. The cases start from one valid object and change a single key
 * through with or without, so each refusal has one cause. The outcome helper turns a read into
 * "accepted" or the error text, which lets good and bad cases share one comparison.
 */
#include "account_api/account_models.h"

#include <gtest/gtest.h>

#include <functional>

#include "account_api/account_api_exception.h"

namespace orvane::account_api {
namespace {

// A device that passes every rule, with both optional times null.
ValueMap deviceObject() {
  return ValueMap{{"deviceId", "device-0001"},  {"role", "host"},        {"displayName", "Ada's Mac"},
                  {"platform", "macos"},        {"trustState", "trusted"}, {"remoteEnabled", true},
                  {"lastSeenAtMs", nullptr},    {"createdAtMs", 1000},   {"revokedAtMs", nullptr}};
}

// Takes the object by value, so the caller's base object stays unchanged and can be reused.
ValueMap with(ValueMap object, const std::string& key, Value value) {
  object.set(key, std::move(value));
  return object;
}

ValueMap without(ValueMap object, const std::string& key) {
  object.remove(key);
  return object;
}

// Also checks the error kind, so a matching text with another kind still fails. Exceptions of
// other types are not caught.
std::string outcome(const std::function<void()>& read) {
  try {
    read();
    return "accepted";
  } catch (const AccountApiException& error) {
    EXPECT_EQ(error.kind(), AccountApiErrorKind::invalidResponse);
    return error.error();
  }
}

TEST(AccountDeviceTest, ReaderRules) {
  const std::string shape = "Account API response has an unexpected shape";
  auto field = [](const std::string& name) { return "Account API response field " + name + " is invalid"; };
  // Each row breaks one rule or sits on its edge. "device1" has 7 characters where 8 are needed,
  // and 9007199254740992 is one more than kMaxApiTimestamp, while the value just below it is
  // accepted. The missing lastSeenAtMs expects the shape error, since null and absent are not the
  // same.
  struct Case {
    const char* name;
    ValueMap object;
    std::string expected;
  } cases[] = {
      {"valid", deviceObject(), "accepted"},
      {"extra key", with(deviceObject(), "extra", 1), shape},
      {"missing lastSeenAtMs", without(deviceObject(), "lastSeenAtMs"), shape},
      {"doubled space", with(deviceObject(), "displayName", "Ada's  Mac"), field("displayName")},
      {"capital platform", with(deviceObject(), "platform", "macOS"), field("platform")},
      {"short device id", with(deviceObject(), "deviceId", "device1"), field("deviceId")},
      {"unknown role", with(deviceObject(), "role", "phone"), field("role")},
      {"largest timestamp", with(deviceObject(), "createdAtMs", 9007199254740991LL), "accepted"},
      {"timestamp too large", with(deviceObject(), "createdAtMs", 9007199254740992LL), field("createdAtMs")},
      {"negative timestamp", with(deviceObject(), "createdAtMs", -1), field("createdAtMs")},
      {"fractional timestamp", with(deviceObject(), "lastSeenAtMs", 1.5), field("lastSeenAtMs")},
  };
  // The row's name is printed on failure, as the loop gives every row the same source position.
  for (const auto& c : cases) EXPECT_EQ(outcome([&] { AccountDevice::fromJson(c.object); }), c.expected) << c.name;
}

TEST(AccountRecordsTest, AccountAndDeletionReaders) {
  const ValueMap account{{"accountId", "acct"}, {"status", "active"}, {"createdAtMs", 5}, {"email", nullptr},
                         {"emailVerified", false}};
  EXPECT_EQ(Account::fromJson(account).email, std::nullopt);
  // Null is a valid email, but a text that is present must still look like one.
  EXPECT_EQ(outcome([&] { Account::fromJson(with(account, "email", "ab")); }),
            "Account API response field email is invalid");
  // Identity deletion cannot be complete before business deletion; the next check swaps the two
  // states and is accepted.
  EXPECT_EQ(outcome([&] {
              AccountDeletionStatus::fromJson(
                  ValueMap{{"businessDeletionComplete", false}, {"identityDeletionStatus", "complete"}});
            }),
            "Account API response field identityDeletionStatus is invalid");
  EXPECT_EQ(outcome([&] {
              AccountDeletionStatus::fromJson(
                  ValueMap{{"businessDeletionComplete", true}, {"identityDeletionStatus", "pending"}});
            }),
            "accepted");
  const ValueMap result{{"accountId", "acct"}, {"status", "deleting"}, {"deletedAtMs", 1}, {"deletionComplete", true},
                        {"identityDeletionQueued", false}};
  EXPECT_EQ(AccountDeletionResult::fromJson(result).accountId, "acct");
  // "active" is a valid account status, yet a deletion result takes only "deleting".
  EXPECT_EQ(outcome([&] { AccountDeletionResult::fromJson(with(result, "status", "active")); }),
            "Account API response field status is invalid");
}

TEST(AccountApiExceptionTest, TextForm) {
  // Without a status or code, the parentheses hold the kind alone; the next check shows both added
  // after it.
  EXPECT_EQ(AccountApiException(AccountApiErrorKind::timeout, "Account API request timed out").toString(),
            "AccountApiException(timeout): Account API request timed out");
  EXPECT_EQ(AccountApiException(AccountApiErrorKind::server, "Nope", 409, "device_revoked").toString(),
            "AccountApiException(server, status=409, code=device_revoked): Nope");
}

}  // namespace
}  // namespace orvane::account_api
