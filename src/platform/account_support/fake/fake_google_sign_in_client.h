// A scripted Google sign-in client for tests.
#pragma once

#include <deque>
#include <vector>

#include "platform/account_support/google_sign_in_client.h"

namespace orvane::platform {

class FakeGoogleSignInClient final : public GoogleSignInClient {
 public:
  Future<void> initialize(std::string clientId, std::string serverClientId) override;
  Future<GoogleSignInAccount> authenticate() override;
  Future<void> signOut() override;

  // The next authenticate answers this account (or error); without a script
  // it stays pending until completed through pendingAuthentication().
  void scriptAuthentication(GoogleSignInAccount account);
  void scriptAuthenticationError(std::exception_ptr error);
  void failSignOut(std::exception_ptr error) { signOutError_ = error; }

  const std::vector<std::pair<std::string, std::string>>& initializeCalls() const { return initializeCalls_; }
  std::size_t authenticateCalls() const { return authenticateCalls_; }
  std::size_t signOutCalls() const { return signOutCalls_; }
  std::optional<Completer<GoogleSignInAccount>> pendingAuthentication() const { return pending_; }

 private:
  std::vector<std::pair<std::string, std::string>> initializeCalls_;
  std::deque<Future<GoogleSignInAccount>> scripted_;
  std::optional<Completer<GoogleSignInAccount>> pending_;
  std::exception_ptr signOutError_;
  std::size_t authenticateCalls_ = 0;
  std::size_t signOutCalls_ = 0;
};

}  // namespace orvane::platform
