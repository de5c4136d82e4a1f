// The sign-in API: configuration, e-mail code challenges and their
// verification, session refresh and sign-out. Only the e-mail code method is
// offered; the web and Google providers answer that they are unavailable.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "directory.h"

namespace orvane::devserver {

// Where e-mail codes go: the devserver's console, or a test.
using EmailCodeSink = std::function<void(const std::string& email, const std::string& code)>;

class SignInApi {
 public:
  static constexpr int kCodeLength = 6;
  static constexpr int kCodeLifetimeSeconds = 600;
  static constexpr int kResendAfterSeconds = 30;
  static constexpr int kMaxAttempts = 5;

  SignInApi(Directory& directory, SignatureChecker& signatures, EmailCodeSink emailCodes)
      : directory_(directory), signatures_(signatures), emailCodes_(std::move(emailCodes)) {}

  // The answer, or none when the route is not this API's. Refusals are thrown.
  std::optional<ServerAnswer> handle(const ServerRequest& request, const Route& route);

 private:
  ServerAnswer createChallenge(const ServerRequest& request, const ValueMap& body, std::int64_t now);
  ServerAnswer verifyChallenge(const std::string& challengeId, const ValueMap& body, const std::string& key,
                               std::int64_t now);

  Directory& directory_;
  SignatureChecker& signatures_;
  EmailCodeSink emailCodes_;
};

}  // namespace orvane::devserver
