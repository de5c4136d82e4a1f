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

  // At most codesPerAddressHour codes go to one address in any hour, so
  // that nobody can walk the code space with challenge after challenge.
  SignInApi(Directory& directory, SignatureChecker& signatures, EmailCodeSink emailCodes, int codesPerAddressHour)
      : directory_(directory),
        signatures_(signatures),
        emailCodes_(std::move(emailCodes)),
        codesPerAddressHour_(codesPerAddressHour) {}

  // The answer, or none when the route is not this API's. Refusals are thrown.
  std::optional<ServerAnswer> handle(const ServerRequest& request, const Route& route);

 private:
  ServerAnswer createChallenge(const ServerRequest& request, const ValueMap& body, std::int64_t now);
  ServerAnswer verifyChallenge(const std::string& challengeId, const ValueMap& body, const std::string& key,
                               std::int64_t now);
  // Counts a code sent to the address; Refusal 429 "auth_email_rate_limited"
  // when the hour's codes are used up.
  void countCodeFor(const std::string& email, std::int64_t now);

  Directory& directory_;
  SignatureChecker& signatures_;
  EmailCodeSink emailCodes_;
  int codesPerAddressHour_;
};

}  // namespace orvane::devserver
