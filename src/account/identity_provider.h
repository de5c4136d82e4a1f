// An identity provider proves to the sign-in API that the user controls an
// outside account.
#pragma once

#include <optional>
#include <string>

#include "account/auth_vocabulary.h"
#include "account/worker_auth_api_client.h"
#include "core/async/future.h"

namespace orvane::account {

struct AccountProviderProof {
  AccountAuthMethod method = AccountAuthMethod::google;
  std::optional<std::string> identityToken;
  std::optional<std::string> authorizationCode;
  std::optional<std::string> idToken;
};

class AccountIdentityProvider {
 public:
  virtual ~AccountIdentityProvider() = default;
  virtual AccountAuthMethod method() const = 0;
  virtual Future<AccountProviderProof> authenticate(WorkerProviderChallenge challenge) = 0;
  virtual Future<void> signOut() = 0;
};

}  // namespace orvane::account
