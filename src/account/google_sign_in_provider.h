// Google sign-in through the platform's Google sign-in client, which is
// initialised once per provider with the two configured client identifiers.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account/identity_provider.h"
#include "platform/account_support/google_sign_in_client.h"

namespace orvane::account {

class GoogleSignInAccountProvider final : public AccountIdentityProvider,
                                          public std::enable_shared_from_this<GoogleSignInAccountProvider> {
 public:
  GoogleSignInAccountProvider(std::string clientId, std::string serverClientId,
                              std::shared_ptr<platform::GoogleSignInClient> signInClient);

  AccountAuthMethod method() const override { return AccountAuthMethod::google; }
  // The challenge's nonce and state are not passed to the client.
  Future<AccountProviderProof> authenticate(WorkerProviderChallenge challenge) override;
  // Signs the client out when initialisation was ever started.
  Future<void> signOut() override;

 private:
  Future<void> initialization();
  static Task<void> initializeOnce(std::shared_ptr<GoogleSignInAccountProvider> self);
  static Task<AccountProviderProof> authenticateWith(std::shared_ptr<GoogleSignInAccountProvider> self);

  std::string clientId_;
  std::string serverClientId_;
  std::shared_ptr<platform::GoogleSignInClient> signInClient_;
  std::optional<Future<void>> initialization_;
};

}  // namespace orvane::account
