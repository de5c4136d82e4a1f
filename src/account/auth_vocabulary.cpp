/*
 * Converts sign-in methods and purposes to their wire text, parses methods back, and implements
 * the small set of methods. The set is a vector without repeats, and its equality relies on that.
 */
#include "account/auth_vocabulary.h"

#include <algorithm>

namespace orvane::account {

std::string_view wireText(AccountAuthMethod method) {
  switch (method) {
    case AccountAuthMethod::emailOtp:
      return "emailOtp";
    case AccountAuthMethod::apple:
      return "apple";
    case AccountAuthMethod::google:
      return "google";
  }
  // Reached only by a value outside the named ones. Having no `default` case lets compilers warn
  // when a new method is not handled.
  return "emailOtp";
}

std::optional<AccountAuthMethod> tryParseAccountAuthMethod(std::string_view text) {
  // Parsing compares against `wireText`, so the spellings cannot drift apart; a new method must be
  // added to this list to be parsed.
  for (auto method : {AccountAuthMethod::emailOtp, AccountAuthMethod::apple, AccountAuthMethod::google}) {
    if (wireText(method) == text) return method;
  }
  return std::nullopt;
}

std::string_view wireText(AccountAuthPurpose purpose) {
  switch (purpose) {
    case AccountAuthPurpose::signIn:
      return "signIn";
    case AccountAuthPurpose::sensitiveAction:
      return "sensitiveAction";
    case AccountAuthPurpose::accountDeletion:
      return "accountDeletion";
  }
  return "signIn";
}

AccountAuthMethodSet::AccountAuthMethodSet(std::initializer_list<AccountAuthMethod> methods) {
  for (auto method : methods) add(method);
}

AccountAuthMethodSet::AccountAuthMethodSet(const std::vector<AccountAuthMethod>& methods) {
  for (auto method : methods) add(method);
}

void AccountAuthMethodSet::add(AccountAuthMethod method) {
  if (!contains(method)) members_.push_back(method);
}

bool AccountAuthMethodSet::contains(AccountAuthMethod method) const {
  return std::find(members_.begin(), members_.end(), method) != members_.end();
}

bool operator==(const AccountAuthMethodSet& a, const AccountAuthMethodSet& b) {
  if (a.size() != b.size()) return false;
  // One direction is enough: with equal sizes and no repeats, {apple, google} inside {google,
  // apple} means the sets are equal.
  return std::all_of(a.members_.begin(), a.members_.end(), [&b](AccountAuthMethod m) { return b.contains(m); });
}

}  // namespace orvane::account
