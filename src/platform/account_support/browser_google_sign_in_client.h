// Google sign-in in the system browser: the OAuth authorization-code flow
// for installed applications with PKCE (S256), a loopback redirect on
// 127.0.0.1, the state checked, and the code exchanged for the ID token at
// the token endpoint. Nothing is cached, so signing out only ends a running
// authentication.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/account_support/google_sign_in_client.h"
#include "platform/account_support/loopback_redirect_listener.h"
#include "platform/browser_opener.h"
#include "platform/http_client.h"

namespace orvane::platform {

struct GoogleOAuthEndpoints {
  std::string authorization = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token = "https://oauth2.googleapis.com/token";
};

class BrowserGoogleSignInClient final : public GoogleSignInClient,
                                        public std::enable_shared_from_this<BrowserGoogleSignInClient> {
 public:
  using Endpoints = GoogleOAuthEndpoints;
  using OpenBrowser = platform::OpenBrowser;

  static constexpr Duration kSignInLimit = std::chrono::minutes(5);
  static constexpr Duration kTokenLimit = std::chrono::seconds(30);
  static constexpr std::size_t kMaxTokenAnswerBytes = 65536;

  BrowserGoogleSignInClient(std::shared_ptr<HttpClient> http, OpenBrowser openBrowser,
                            Endpoints endpoints = GoogleOAuthEndpoints());

  Future<void> initialize(std::string clientId, std::string serverClientId) override;
  Future<GoogleSignInAccount> authenticate() override;
  Future<void> signOut() override;
  // Ends a running authentication with canceled.
  void cancel();

 private:
  struct Attempt {
    std::shared_ptr<LoopbackRedirectListener> listener;
    Completer<void> cancelled;
  };
  static Task<GoogleSignInAccount> run(std::shared_ptr<BrowserGoogleSignInClient> self,
                                       std::shared_ptr<Attempt> attempt);
  static Task<GoogleSignInAccount> exchange(std::shared_ptr<BrowserGoogleSignInClient> self, std::string code,
                                            std::string verifier, std::string redirectUri);
  void endAttempt(const std::shared_ptr<Attempt>& attempt);

  std::shared_ptr<HttpClient> http_;
  OpenBrowser openBrowser_;
  Endpoints endpoints_;
  std::optional<std::string> clientId_;
  std::shared_ptr<Attempt> attempt_;
};

// The account the token endpoint's answer gives: the "id_token" text of a
// 200 answer's JSON object (none when it is absent or no text); a
// GoogleSignInException (unknownError) for any other status or a body that
// is not JSON.
GoogleSignInAccount readGoogleTokenAnswer(int status, std::string_view body);

}  // namespace orvane::platform
