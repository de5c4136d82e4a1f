// Sign in with Apple as a web flow bound to this installation: the server
// issues a challenge whose authorization page the host shows in a system
// web-authentication sheet, which answers an opaque receipt; the receipt is
// exchanged together with a PKCE verifier that never leaves this process.
// The provider holds at most one attempt at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/identity_provider.h"
#include "account/worker_auth_api_client.h"
#include "core/async/future.h"

namespace orvane::account {

struct AppleWebAuthenticationResult {
  std::string receipt;
  std::string state;
};

using AppleWebAuthenticate = std::function<Future<AppleWebAuthenticationResult>(
    std::string authorizationUrl, std::string serverOrigin, std::string state, std::string operationId)>;
using AppleWebCancel = std::function<Future<void>(std::string operationId)>;

class AppleWebAuthenticationAttempt;

class AppleWebSignInAccountProvider final : public AccountIdentityProvider,
                                            public std::enable_shared_from_this<AppleWebSignInAccountProvider> {
 public:
  static constexpr Duration kBestEffortLimit = std::chrono::seconds(12);

  // The origin must be https with a host and nothing else (no user
  // information, path, query or fragment); AccountAuthException
  // invalidConfiguration otherwise.
  static std::shared_ptr<AppleWebSignInAccountProvider> create(AppleWebAuthenticate authenticate,
                                                               AppleWebCancel cancel, std::string serverOrigin);

  AccountAuthMethod method() const override { return AccountAuthMethod::apple; }
  // Always operationNotAllowed: the authenticator runs the web flow instead.
  Future<AccountProviderProof> authenticate(WorkerProviderChallenge challenge) override;
  // Cancels the current attempt, if any.
  Future<void> signOut() override;

  // interrupted while another attempt is current.
  std::shared_ptr<AppleWebAuthenticationAttempt> beginAttempt();
  std::shared_ptr<AppleWebAuthenticationAttempt> currentAttempt() const { return current_; }
  const std::string& serverOrigin() const { return serverOrigin_; }

 private:
  friend class AppleWebAuthenticationAttempt;
  AppleWebSignInAccountProvider(AppleWebAuthenticate authenticate, AppleWebCancel cancel, std::string serverOrigin);

  AppleWebAuthenticate authenticate_;
  AppleWebCancel cancel_;
  std::string serverOrigin_;
  std::shared_ptr<AppleWebAuthenticationAttempt> current_;
};

class AppleWebAuthenticationAttempt : public std::enable_shared_from_this<AppleWebAuthenticationAttempt> {
 public:
  AppleWebAuthenticationAttempt(std::weak_ptr<AppleWebSignInAccountProvider> provider, AppleWebAuthenticate authenticate,
                                AppleWebCancel cancel, std::string serverOrigin);

  const std::string& operationId() const { return operationId_; }
  // Not finished, not cancelled, and still the provider's current attempt.
  bool isCurrent() const;
  // interrupted when not current.
  void requireCurrent() const;
  std::string exchangeVerifier() const;
  // SHA-256 of the verifier as unpadded base64url (PKCE S256).
  std::string exchangeCodeChallenge() const;

  // Runs the host's sheet for the challenge (see the class comment).
  Future<AppleWebAuthenticationResult> authenticate(WorkerProviderChallenge challenge);
  // The operation's outcome, or interrupted as soon as the attempt is
  // cancelled, whichever comes first.
  template <typename T>
  Future<T> wait(Future<T> operation);
  // Remembers how to cancel the server's challenge; runs it at once (best
  // effort, without waiting) when the attempt is already cancelled.
  void attachServerCancellation(std::function<Future<void>()> cancelOnServer);
  // Once per attempt; later calls return the same operation.
  Future<void> cancel();
  void finish();
  bool isCancelled() const { return cancellation_.isCompleted(); }

 private:
  static Task<AppleWebAuthenticationResult> runSheet(std::shared_ptr<AppleWebAuthenticationAttempt> self,
                                                     WorkerProviderChallenge challenge);
  static Task<void> runCancellation(std::shared_ptr<AppleWebAuthenticationAttempt> self);
  void stopBeingCurrent();

  std::weak_ptr<AppleWebSignInAccountProvider> provider_;
  AppleWebAuthenticate authenticate_;
  AppleWebCancel cancelSheet_;
  std::string serverOrigin_;
  std::string operationId_;
  std::optional<std::string> exchangeVerifier_;
  Completer<void> cancellation_;
  std::function<Future<void>()> serverCancellation_;
  std::optional<Future<void>> cancelOperation_;
  bool finished_ = false;
};

// Starts the action and waits for it at most `limit`, ignoring any failure.
Future<void> bestEffort(std::function<Future<void>()> action, Duration limit);

AccountAuthException attemptInterrupted();

template <typename T>
Future<T> AppleWebAuthenticationAttempt::wait(Future<T> operation) {
  Completer<T> completer;
  cancellation_.future().onComplete([completer] {
    if (!completer.isCompleted()) completer.completeError(attemptInterrupted());
  });
  operation.onComplete([completer, operation] {
    if (completer.isCompleted()) return;
    if (operation.hasError()) {
      completer.completeError(operation.error());
    } else if constexpr (std::is_void_v<T>) {
      completer.complete();
    } else {
      completer.complete(operation.get());
    }
  });
  return completer.future();
}

}  // namespace orvane::account
