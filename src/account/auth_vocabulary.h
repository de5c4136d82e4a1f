// The words the account authenticator, its providers, its sign-in API client
// and the account screens share. All are immutable values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::account {

// Milliseconds since 1970-01-01 UTC.
using UtcMillis = std::int64_t;

enum class AccountAuthMethod { emailOtp, apple, google };

// The wire text, equal to the name.
std::string_view wireText(AccountAuthMethod method);
// Exact, case-sensitive.
std::optional<AccountAuthMethod> tryParseAccountAuthMethod(std::string_view text);

enum class AccountAuthPurpose { signIn, sensitiveAction, accountDeletion };
std::string_view wireText(AccountAuthPurpose purpose);

// A set of methods kept in first-seen order; equality ignores order.
class AccountAuthMethodSet {
 public:
  AccountAuthMethodSet() = default;
  // Repeats are dropped.
  AccountAuthMethodSet(std::initializer_list<AccountAuthMethod> methods);
  explicit AccountAuthMethodSet(const std::vector<AccountAuthMethod>& methods);

  bool contains(AccountAuthMethod method) const;
  const std::vector<AccountAuthMethod>& members() const { return members_; }
  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }

  friend bool operator==(const AccountAuthMethodSet& a, const AccountAuthMethodSet& b);

 private:
  void add(AccountAuthMethod method);
  std::vector<AccountAuthMethod> members_;
};

struct AccountAuthCapabilities {
  AccountAuthMethodSet methods;

  static AccountAuthCapabilities none() { return {}; }
  bool supports(AccountAuthMethod method) const { return methods.contains(method); }
  friend bool operator==(const AccountAuthCapabilities&, const AccountAuthCapabilities&) = default;
};

struct AccountUser {
  std::string uid;
  std::optional<std::string> email;
  bool emailVerified = false;
  std::optional<std::string> displayName;
  std::optional<std::string> photoUrl;
  AccountAuthMethodSet authenticationMethods;

  friend bool operator==(const AccountUser&, const AccountUser&) = default;
};

struct AccountAuthentication {
  AccountUser user;
  AccountAuthPurpose purpose = AccountAuthPurpose::signIn;
  UtcMillis authenticatedAt = 0;
};

struct AccountEmailOtpChallenge {
  std::string challengeId;
  std::string maskedEmail;
  UtcMillis expiresAt = 0;
  UtcMillis resendAt = 0;
  friend bool operator==(const AccountEmailOtpChallenge&, const AccountEmailOtpChallenge&) = default;
};

struct AccountDeletionAuthorization {
  std::string accountId;
};

}  // namespace orvane::account
