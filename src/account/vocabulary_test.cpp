/*
 * Pins down the rules of the account vocabulary: which server URLs and platforms a configuration
 * takes and how it writes them out, how an exception reads and when it counts as a transient
 * network failure, and which method names and device keys are accepted. The configuration cases go
 * through configurationFailure, which turns acceptance and refusal into one string so that both
 * fit the same table. The tests share no state.
 */
#include <gtest/gtest.h>

#include "account/account_auth_exception.h"
#include "account/account_request_signer.h"
#include "account/auth_vocabulary.h"
#include "account/worker_auth_configuration.h"

namespace orvane::account {
namespace {

// Returns the accepted values as text, or the message of the refusal. Code and operation are
// checked here, so each refused row also proves invalidConfiguration and initialize. An exception
// of another type escapes and fails the test.
std::string configurationFailure(std::string_view uri, std::string_view platform = "macos") {
  try {
    WorkerAuthConfiguration configuration(uri, platform);
    return "accepted as " + configuration.baseUri() + " " + configuration.platform();
  } catch (const AccountAuthException& error) {
    EXPECT_EQ(error.code(), AccountAuthErrorCode::invalidConfiguration);
    EXPECT_EQ(error.operation(), AccountAuthOperation::initialize);
    return error.authMessage().value_or("");
  }
}

// Plain http passes only for the exact loopback names, and nothing may follow the origin but a
// single "/", which is dropped. The host "a$b.example" is valid in RFC 3986, where "$" is a
// sub-delimiter, so its row tests a rule of the configuration beyond URI syntax.
TEST(WorkerAuthConfigurationTest, BaseUriRules) {
  const std::string invalidUrl = "The account server URL is invalid.";
  struct Case {
    std::string_view uri;
    std::string expected;
  } cases[] = {
      {"https://api.example.com", "accepted as https://api.example.com macos"},
      {"https://api.example.com/", "accepted as https://api.example.com macos"},
      {"HTTPS://API.Example.com:8443/", "accepted as https://api.example.com:8443 macos"},
      {"http://localhost:8080", "accepted as http://localhost:8080 macos"},
      {"http://127.0.0.1", "accepted as http://127.0.0.1 macos"},
      {"http://[::1]:9000", "accepted as http://[::1]:9000 macos"},
      {"http://example.com", invalidUrl},
      {"http://127.0.0.2", invalidUrl},
      {"https://api.example.com/v1", invalidUrl},
      {"https://api.example.com/?a=b", invalidUrl},
      {"https://api.example.com/#x", invalidUrl},
      {"https://user@api.example.com", invalidUrl},
      {"ftp://api.example.com", invalidUrl},
      {"api.example.com", invalidUrl},
      {"https://", invalidUrl},
      // Written out, the unescaped host would name another origin.
      {"https://api.example.com%2F.other.example", invalidUrl},
      {"https://a%11b.example", invalidUrl},
      {"https://a$b.example", invalidUrl},
  };
  for (const auto& c : cases) EXPECT_EQ(configurationFailure(c.uri), c.expected) << c.uri;
  // The platform is trimmed and lowered before it is checked, and fromString trims the URL.
  EXPECT_EQ(configurationFailure("https://a.example", "  MacOS "), "accepted as https://a.example macos");
  EXPECT_EQ(configurationFailure("https://a.example", "windows"), "The account client platform is invalid.");
  EXPECT_EQ(WorkerAuthConfiguration::fromString("  https://a.example/ ").baseUri(), "https://a.example");
}

// Absent parts are left out of the text instead of printed empty. The text puts sourceCode before
// message, while the constructor takes the message first.
TEST(AccountAuthExceptionTest, TextFormAndTransientFailures) {
  const AccountAuthException plain(AccountAuthErrorCode::noCurrentUser, AccountAuthOperation::getAccessToken);
  EXPECT_EQ(plain.toString(), "AccountAuthException(code: noCurrentUser, operation: getAccessToken)");
  const AccountAuthException full(AccountAuthErrorCode::invalidCode, AccountAuthOperation::verifyEmailOtp, "Wrong",
                                  "auth_code_invalid");
  EXPECT_EQ(full.toString(),
            "AccountAuthException(code: invalidCode, operation: verifyEmailOtp, sourceCode: auth_code_invalid, "
            "message: Wrong)");

  // A null status means no diagnostic at all, not a diagnostic without a status.
  auto withStatus = [](AccountAuthErrorCode code, std::optional<int> status) {
    std::optional<AccountAuthRequestDiagnostic> diagnostic;
    if (status) diagnostic = AccountAuthRequestDiagnostic{.httpStatus = status};
    return AccountAuthException(code, AccountAuthOperation::initialize, std::nullopt, std::nullopt, nullptr,
                                diagnostic)
        .isTransientNetworkFailure();
  };
  // networkUnavailable is transient by itself. For unknown the HTTP status decides: 503 and 408
  // count, 429 does not. A more specific code outweighs the status, as rateLimited with 503 shows.
  EXPECT_TRUE(withStatus(AccountAuthErrorCode::networkUnavailable, std::nullopt));
  EXPECT_TRUE(withStatus(AccountAuthErrorCode::unknown, 503));
  EXPECT_TRUE(withStatus(AccountAuthErrorCode::unknown, 408));
  EXPECT_FALSE(withStatus(AccountAuthErrorCode::unknown, 429));
  EXPECT_FALSE(withStatus(AccountAuthErrorCode::unknown, std::nullopt));
  EXPECT_FALSE(withStatus(AccountAuthErrorCode::rateLimited, 503));
}

// Method names match by exact case, and sets compare equal whatever the order of listing.
TEST(AccountVocabularyTest, MethodsStatesAndSigningKeys) {
  EXPECT_EQ(tryParseAccountAuthMethod("google"), AccountAuthMethod::google);
  EXPECT_EQ(tryParseAccountAuthMethod("Google"), std::nullopt);
  EXPECT_EQ((AccountAuthMethodSet{AccountAuthMethod::apple, AccountAuthMethod::google}),
            (AccountAuthMethodSet{AccountAuthMethod::google, AccountAuthMethod::apple}));
  EXPECT_TRUE((AccountAuthCapabilities{{AccountAuthMethod::apple}}).supports(AccountAuthMethod::apple));
  EXPECT_FALSE(AccountAuthCapabilities::none().supports(AccountAuthMethod::emailOtp));

  const std::string key(43, 'A');
  EXPECT_NO_THROW(AccountRequestSigningIdentity(key, {}));
  // Two keys have the wrong length. The other two have the right 43 characters but end in "+" or
  // "/", so their refusal must come from the character check. FAIL ends the test at the first bad
  // key accepted, while a wrong message lets the loop go on.
  for (const std::string& bad : {std::string(42, 'A'), std::string(44, 'A'), std::string(42, 'A') + "+",
                                std::string(42, 'A') + "/"}) {
    try {
      AccountRequestSigningIdentity identity(bad, {});
      FAIL() << bad;
    } catch (const AccountAuthException& error) {
      EXPECT_EQ(error.authMessage(), "The installed device public key is invalid.");
    }
  }
}

}  // namespace
}  // namespace orvane::account
