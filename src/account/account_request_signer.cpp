/*
 * Checks the device key once, when an identity is built, and then hands each signing request to
 * the callback stored with it.
 */
#include "account/account_request_signer.h"

#include "account/account_auth_exception.h"

namespace orvane::account {

// Spelled-out ASCII ranges keep the result independent of the locale; padding with '=' is refused.
bool isTokenForm(std::string_view text) {
  if (text.size() != 43) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

AccountRequestSigningIdentity::AccountRequestSigningIdentity(std::string devicePublicKey, SignFunction sign)
    : devicePublicKey_(std::move(devicePublicKey)), sign_(std::move(sign)) {
  // Tests the member, because the parameter has already been moved from.
  if (!isTokenForm(devicePublicKey_)) {
    throw AccountAuthException(AccountAuthErrorCode::invalidConfiguration, AccountAuthOperation::initialize,
                               "The installed device public key is invalid.");
  }
}

Future<SignatureHeaders> AccountRequestSigningIdentity::sign(std::string body, std::string method,
                                                             std::string path) const {
  // The callback takes the body last, not first; all three are strings, so the compiler would not
  // catch a mix-up.
  return sign_(std::move(method), std::move(path), std::move(body));
}

}  // namespace orvane::account
