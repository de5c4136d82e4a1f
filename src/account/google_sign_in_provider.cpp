/*
 * Obtains a Google ID token through the platform's sign-in client and returns it as the proof for
 * the server. Every authentication first waits for one shared initialization, which checks the
 * configured ids, then asks the client for an account and checks its token. Failures from any of
 * these steps leave as account exceptions, so callers need not know the platform's error type.
 */
#include "account/google_sign_in_provider.h"

#include "account/account_auth_exception.h"
#include "core/text.h"

namespace orvane::account {

namespace {

using platform::GoogleSignInErrorCode;
using Code = AccountAuthErrorCode;
constexpr auto kGoogleOperation = AccountAuthOperation::authenticateWithProvider;

Code codeFor(GoogleSignInErrorCode code) {
  switch (code) {
    case GoogleSignInErrorCode::canceled:
      return Code::cancelled;
    case GoogleSignInErrorCode::interrupted:
      return Code::interrupted;
    case GoogleSignInErrorCode::clientConfigurationError:
    case GoogleSignInErrorCode::providerConfigurationError:
      return Code::providerConfiguration;
    case GoogleSignInErrorCode::uiUnavailable:
      return Code::providerUiUnavailable;
    case GoogleSignInErrorCode::userMismatch:
      return Code::userMismatch;
    case GoogleSignInErrorCode::unknownError:
      return Code::providerFailure;
  }
  // Covers a value outside the named codes, which is treated like an unknown error.
  return Code::providerFailure;
}

// Rethrows to find the type. Account exceptions keep their own code, so a missing token is not
// blurred into a general provider failure; others keep the original exception attached.
AccountAuthException translate(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AccountAuthException& error) {
    return error;
  } catch (const platform::GoogleSignInException& error) {
    return AccountAuthException(codeFor(error.code()), kGoogleOperation, std::nullopt,
                                platform::googleSignInErrorCodeName(error.code()), failure);
  } catch (...) {
    return AccountAuthException(Code::providerFailure, kGoogleOperation, std::nullopt, std::nullopt, failure);
  }
}

}  // namespace

GoogleSignInAccountProvider::GoogleSignInAccountProvider(std::string clientId, std::string serverClientId,
                                                         std::shared_ptr<platform::GoogleSignInClient> signInClient)
    : clientId_(std::move(clientId)), serverClientId_(std::move(serverClientId)), signInClient_(std::move(signInClient)) {}

Future<void> GoogleSignInAccountProvider::initialization() {
  // The future is kept whatever its outcome, so overlapping calls share one initialization and a
  // failed one fails later calls the same way.
  if (!initialization_) initialization_ = initializeOnce(shared_from_this());
  return *initialization_;
}

Task<void> GoogleSignInAccountProvider::initializeOnce(std::shared_ptr<GoogleSignInAccountProvider> self) {
  const std::string clientId(trimUnicode(self->clientId_));
  const std::string serverClientId(trimUnicode(self->serverClientId_));
  // Applied after trimming, so an id of spaces counts as missing. Length is in UTF-16 units: 1024
  // passes, 1025 does not.
  auto configured = [](const std::string& id) { return !id.empty() && utf16Length(id) <= 1024; };
  if (!configured(clientId) || !configured(serverClientId)) {
    throw AccountAuthException(Code::providerConfiguration, kGoogleOperation,
                               "The Google public client configuration is missing.");
  }
  // Passes on the trimmed ids, the same text that was checked.
  co_await self->signInClient_->initialize(clientId, serverClientId);
}

Future<AccountProviderProof> GoogleSignInAccountProvider::authenticate(WorkerProviderChallenge) {
  return authenticateWith(shared_from_this());
}

Task<AccountProviderProof> GoogleSignInAccountProvider::authenticateWith(
    std::shared_ptr<GoogleSignInAccountProvider> self) {
  std::exception_ptr failure;
  try {
    co_await self->initialization();
    const platform::GoogleSignInAccount account = co_await self->signInClient_->authenticate();
    // An absent, empty or overlong token is treated alike; 32768 units is the longest accepted.
    if (!account.idToken || account.idToken->empty() || utf16Length(*account.idToken) > 32768) {
      throw AccountAuthException(Code::tokenUnavailable, kGoogleOperation, "Google did not return an ID token.");
    }
    co_return AccountProviderProof{AccountAuthMethod::google, std::nullopt, std::nullopt, account.idToken};
  } catch (...) {
    // Also catches the token error thrown just above, which `translate` hands back unchanged.
    failure = std::current_exception();
  }
  throw translate(failure);
}

Future<void> GoogleSignInAccountProvider::signOut() {
  // If initialization was never started, the client is not touched. The test is for started, not
  // succeeded, so a failed initialization still leads to the client's sign-out.
  if (!initialization_) return makeReadyFuture();
  return signInClient_->signOut();
}

}  // namespace orvane::account
