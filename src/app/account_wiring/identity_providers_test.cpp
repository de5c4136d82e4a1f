/*
 * Builds the provider list for combinations of empty, blank and filled client ids, and compares
 * the methods offered, in order, with the expected ones. It also counts calls of the Google client
 * factory and checks the origin the Apple provider was given.
 */
#include "app/account_wiring/identity_providers.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "platform/account_support/fake/fake_google_sign_in_client.h"

namespace orvane::app {
namespace {

using account::AccountAuthMethod;

TEST(HostIdentityProviders, GoogleOnlyWhenBothIdsAreSetAppleWebAlways) {
  struct Case {
    std::string clientId;
    std::string serverClientId;
    std::vector<AccountAuthMethod> methods;
  };
  const std::vector<Case> cases{
      {"", "", {AccountAuthMethod::apple}},
      {"client", "", {AccountAuthMethod::apple}},
      {"", "server", {AccountAuthMethod::apple}},
      {"client", "  \t", {AccountAuthMethod::apple}},
      {"   ", "server", {AccountAuthMethod::apple}},
      {"client", "server", {AccountAuthMethod::apple, AccountAuthMethod::google}},
  };
  FakeLoop loop;
  const account::WorkerAuthConfiguration configuration("https://control.example.org");
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.clientId + "] [" + c.serverClientId + "]");
    int googleClients = 0;
    // The Apple callbacks are left empty because the test only builds the providers and starts no
    // sign-in.
    const auto providers = hostIdentityProviders(
        configuration, {"https://control.example.org", c.clientId, c.serverClientId},
        {.authenticate = {}, .cancel = {}}, [&googleClients]() -> std::shared_ptr<platform::GoogleSignInClient> {
          ++googleClients;
          return std::make_shared<platform::FakeGoogleSignInClient>();
        });
    std::vector<AccountAuthMethod> methods;
    for (const auto& provider : providers) methods.push_back(provider->method());
    EXPECT_EQ(methods, c.methods);
    // Two methods mean that Google is offered, which takes exactly one client. In the other cases
    // the factory must not be called at all.
    EXPECT_EQ(googleClients, c.methods.size() == 2 ? 1 : 0);
    // Apple comes first in each case, so front is the Apple provider and the cast must succeed.
    auto apple = std::dynamic_pointer_cast<account::AppleWebSignInAccountProvider>(providers.front());
    ASSERT_TRUE(apple);
    EXPECT_EQ(apple->serverOrigin(), "https://control.example.org");
  }
}

}  // namespace
}  // namespace orvane::app
