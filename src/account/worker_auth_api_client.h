// The HTTPS client of the control server's sign-in API. Every answer becomes
// a validated value and every failure an AccountAuthException; every request
// but the configuration request is signed with the installed device key and
// carries the device's public key in its JSON body.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account/account_auth_exception.h"
#include "account/account_request_signer.h"
#include "account/auth_vocabulary.h"
#include "account/worker_auth_configuration.h"
#include "account/worker_auth_http_transport.h"
#include "account/worker_auth_session.h"

namespace orvane::account {

// Built by readConfiguration, which refuses an answer that breaks the ranges noted here.
struct WorkerAuthServerConfiguration {
  AccountAuthMethodSet methods;
  // Present exactly when methods holds emailOtp.
  std::optional<int> codeLength;
  // From 60 to 3600.
  std::optional<int> expiresInSeconds;
  // From 1 up to expiresInSeconds, so a resend becomes possible no later than the code expires.
  std::optional<int> resendAfterSeconds;
};

struct EmailChallengeResult {
  AccountEmailOtpChallenge challenge;  // the server's times
  // The server's clock at the time of the answer. The challenge's times should be measured against
  // it; the expiry has been checked to lie after it.
  UtcMillis serverTime = 0;
};

// One type for both provider flows. The lifetime, expiresAt minus serverTime, is above zero and at
// most one hour, or ten minutes in the web flow.
struct WorkerProviderChallenge {
  std::string challengeId;
  UtcMillis serverTime = 0;
  std::string nonce;
  std::string state;
  UtcMillis expiresAt = 0;
  std::optional<std::string> authorizationUrl;  // web flow only
};

// A provider or email sign-in takes two calls: one creates a challenge, and the next hands back
// its challengeId with the proof or code. Failures arrive through the returned future, including
// those found before anything is sent.
class WorkerAuthApiClient {
 public:
  // Limits the transport's send and answer, not the loading of the identity or the signing before
  // it.
  static constexpr Duration kRequestLimit = std::chrono::seconds(30);

  WorkerAuthApiClient(WorkerAuthConfiguration configuration, std::shared_ptr<AccountRequestSigner> signer,
                      std::shared_ptr<WorkerAuthHttpTransport> transport);

  Future<WorkerAuthServerConfiguration> getConfiguration();
  // The returned session may hold an access token that has already expired; the other session
  // calls do not allow that.
  Future<WorkerAuthSession> refreshSession(std::string refreshToken, std::string requestId);
  Future<EmailChallengeResult> createEmailChallenge(std::optional<std::string> accessToken, std::string email,
                                                    std::optional<std::string> expectedAccountId,
                                                    AccountAuthPurpose purpose, std::string requestId);
  Future<WorkerAuthSession> verifyEmailChallenge(std::optional<std::string> accessToken, std::string challengeId,
                                                 std::string code);
  // Passing exchangeCodeChallenge selects the web flow and makes authorizationUrl present in the
  // result.
  Future<WorkerProviderChallenge> createProviderChallenge(std::optional<std::string> accessToken,
                                                          std::optional<std::string> expectedAccountId,
                                                          AccountAuthMethod method, AccountAuthPurpose purpose,
                                                          std::string requestId,
                                                          std::optional<std::string> exchangeCodeChallenge);
  Future<WorkerAuthSession> exchangeGoogleCredential(std::optional<std::string> accessToken, std::string challengeId,
                                                     std::string idToken);
  Future<WorkerAuthSession> exchangeAppleCredential(std::optional<std::string> accessToken,
                                                    std::string authorizationCode, std::string challengeId,
                                                    std::string identityToken);
  Future<WorkerProviderChallenge> createAppleWebChallenge(std::optional<std::string> accessToken,
                                                          std::string exchangeCodeChallenge,
                                                          std::optional<std::string> expectedAccountId,
                                                          AccountAuthPurpose purpose, std::string requestId);
  Future<WorkerAuthSession> exchangeAppleWebCredential(std::optional<std::string> accessToken,
                                                       std::string challengeId, std::string exchangeVerifier,
                                                       std::string receipt, std::string state);
  // Succeeds when the server confirms with exactly {"cancelled":true}.
  Future<void> cancelAppleWebChallenge(std::string challengeId);
  Future<void> deleteSession(std::string accessToken);

  // What a running request needs. Each request holds its own reference, so destroying the client
  // does not cut it off.
  struct Shared {
    WorkerAuthConfiguration configuration;
    std::shared_ptr<AccountRequestSigner> signer;
    std::shared_ptr<WorkerAuthHttpTransport> transport;
  };

  // Filled by position in the source file, so the order of the members matters: swapping the two
  // flags would still compile but change the behaviour.
  struct RequestPlan {
    // Any status outside this list becomes an error built from the answer's body.
    std::vector<int> acceptedStatuses;
    std::string method;
    AccountAuthOperation operation = AccountAuthOperation::initialize;
    std::string path;
    std::optional<std::string> accessToken{};
    std::optional<ValueMap> body{};
    // Adds the device's public key to the body and the signature headers to the request.
    bool signedRequest = false;
    bool emptyAnswerAllowed = false;
  };

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::account
