/*
 * Looks for a secure-store failure inside an error and turns it into a text for the user and a
 * line on standard error. keyringFailureText joins the steps: it searches, reports and then
 * returns the text, and for any other error it prints nothing.
 */
#include "account_ui/screens/keyring_failure.h"

#include <iostream>

#include "account/account_auth_exception.h"
#include "platform/account_support/secure_store.h"

namespace orvane::account_ui {

namespace {

// Account errors wrap one another only a few levels deep.
constexpr int kCauseDepth = 4;

}  // namespace

// An exception_ptr can be examined only by throwing it again, so each round rethrows one level and
// lets the catch clauses sort it.
std::optional<PlatformException> keyringFailureIn(const std::exception_ptr& error) {
  std::exception_ptr current = error;
  // Looks at the error itself and at most three causes below it; a null error or a missing cause
  // ends the search.
  for (int depth = 0; current && depth < kCauseDepth; ++depth) {
    try {
      std::rethrow_exception(current);
    } catch (const PlatformException& failure) {
      const std::string& code = failure.code();
      if (code == platform::kSecureStoreUnavailable || code == platform::kSecureStoreLocked ||
          code == platform::kSecureStoreFailed) {
        return failure;
      }
      // A platform error with another code ends the search.
      return std::nullopt;
    } catch (const account::AccountAuthException& wrapped) {
      current = wrapped.cause();
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string keyringFailureMessage(const PlatformException& failure) {
  if (failure.code() == platform::kSecureStoreLocked) {
    return "Your keyring is locked. Unlock it when your desktop asks, then try again.";
  }
  const std::string text =
      "Your keyring could not be opened. Orvane keeps your sign-in there: start your desktop's keyring "
      "(Secret Service), then try again.";
  // Only an unavailable store earns the hint about files; kSecureStoreFailed gets the text without
  // it.
  if (failure.code() != platform::kSecureStoreUnavailable) return text;
  return text + " Where there is no keyring, start Orvane with ORVANE_SECRET_STORE=file.";
}

void reportKeyringFailure(std::ostream& out, std::string_view step, const PlatformException& failure) {
  out << "orvane: the keyring failed during " << step << ": " << failure.message() << '\n';
}

std::optional<std::string> keyringFailureText(const std::exception_ptr& error, std::string_view step) {
  const auto failure = keyringFailureIn(error);
  if (!failure) return std::nullopt;
  // Prints on every call, so call this once for each failure.
  reportKeyringFailure(std::cerr, step, *failure);
  return keyringFailureMessage(*failure);
}

}  // namespace orvane::account_ui
