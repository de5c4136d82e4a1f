/*
 * Answers each call from what the test prepared and counts it. Queued futures, successes and
 * errors alike, share one queue and are used up in order, while a sign-out error stays in force
 * until it is replaced.
 */
#include "platform/account_support/fake/fake_google_sign_in_client.h"

namespace orvane::platform {

Future<void> FakeGoogleSignInClient::initialize(std::string clientId, std::string serverClientId) {
  initializeCalls_.emplace_back(std::move(clientId), std::move(serverClientId));
  return makeReadyFuture();
}

Future<GoogleSignInAccount> FakeGoogleSignInClient::authenticate() {
  ++authenticateCalls_;
  if (!scripted_.empty()) {
    auto next = scripted_.front();
    scripted_.pop_front();
    return next;
  }
  // Each unscripted call replaces the completer, so pendingAuthentication() then reaches only the
  // latest one.
  pending_ = Completer<GoogleSignInAccount>();
  return pending_->future();
}

Future<void> FakeGoogleSignInClient::signOut() {
  ++signOutCalls_;
  if (signOutError_) return makeFailedFuture<void>(signOutError_);
  return makeReadyFuture();
}

void FakeGoogleSignInClient::scriptAuthentication(GoogleSignInAccount account) {
  scripted_.push_back(makeReadyFuture(std::move(account)));
}

void FakeGoogleSignInClient::scriptAuthenticationError(std::exception_ptr error) {
  scripted_.push_back(makeFailedFuture<GoogleSignInAccount>(error));
}

}  // namespace orvane::platform
