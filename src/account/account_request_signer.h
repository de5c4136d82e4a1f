// How the sign-in API client signs its requests with this installation's
// device key. The host builds the only signer; it loads the installed
// identity afresh for every signed request and caches nothing.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/future.h"

namespace orvane::account {

// Header name and value pairs, in the order they are sent.
using SignatureHeaders = std::vector<std::pair<std::string, std::string>>;

class AccountRequestSigningIdentity {
 public:
  using SignFunction =
      std::function<Future<SignatureHeaders>(std::string method, std::string path, std::string body)>;

  // AccountAuthException invalidConfiguration, operation initialize, "The
  // installed device public key is invalid." unless the key is 43
  // characters of base64url.
  AccountRequestSigningIdentity(std::string devicePublicKey, SignFunction sign);

  const std::string& devicePublicKey() const { return devicePublicKey_; }
  // The device signature headers of the request.
  Future<SignatureHeaders> sign(std::string body, std::string method, std::string path) const;

 private:
  std::string devicePublicKey_;
  SignFunction sign_;
};

class AccountRequestSigner {
 public:
  virtual ~AccountRequestSigner() = default;
  virtual Future<AccountRequestSigningIdentity> loadIdentity() = 0;
};

class CallbackAccountRequestSigner final : public AccountRequestSigner {
 public:
  using LoadIdentity = std::function<Future<AccountRequestSigningIdentity>()>;
  explicit CallbackAccountRequestSigner(LoadIdentity loadIdentity) : loadIdentity_(std::move(loadIdentity)) {}
  Future<AccountRequestSigningIdentity> loadIdentity() override { return loadIdentity_(); }

 private:
  LoadIdentity loadIdentity_;
};

// ^[A-Za-z0-9_-]{43}$
bool isTokenForm(std::string_view text);

}  // namespace orvane::account
