/*
 * Drives the Google provider against a scripted client on a fake loop, with the client's call
 * counters showing what reached it. Failing attempts go through failureOf, which runs the loop and
 * hands back the exception the future carries, while the other calls take their value from the
 * loop directly.
 */
#include "account/google_sign_in_provider.h"

#include <gtest/gtest.h>

#include "account/account_auth_exception.h"
#include "core/async/fake/fake_loop.h"
#include "platform/account_support/fake/fake_google_sign_in_client.h"

namespace orvane::account {
namespace {

using Code = AccountAuthErrorCode;

// The loop has to run first so that the future is settled before get() is called. An exception of
// another type is not caught here and fails the test itself.
AccountAuthException failureOf(FakeLoop& loop, const Future<AccountProviderProof>& future) {
  loop.runUntilIdle();
  try {
    future.get();
  } catch (const AccountAuthException& error) {
    return error;
  }
  ADD_FAILURE() << "expected an AccountAuthException";
  return AccountAuthException(Code::unknown, AccountAuthOperation::initialize);
}

TEST(GoogleSignInProviderTest, MissingIdentifiersFailEveryAttemptWithoutTouchingTheClient) {
  FakeLoop loop;
  auto client = std::make_shared<platform::FakeGoogleSignInClient>();
  auto provider = std::make_shared<GoogleSignInAccountProvider>("  ", "server", client);
  // A client identifier of two blanks counts as missing, and the second attempt must fail just
  // like the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto error = failureOf(loop, provider->authenticate({}));
    EXPECT_EQ(error.code(), Code::providerConfiguration);
    EXPECT_EQ(error.authMessage(), "The Google public client configuration is missing.");
  }
  EXPECT_TRUE(client->initializeCalls().empty());
  EXPECT_EQ(client->authenticateCalls(), 0u);
}

TEST(GoogleSignInProviderTest, InitialisesOnceAndChecksTheToken) {
  FakeLoop loop;
  auto client = std::make_shared<platform::FakeGoogleSignInClient>();
  auto provider = std::make_shared<GoogleSignInAccountProvider>(" client ", "server", client);
  loop.resultOf(provider->signOut());
  EXPECT_EQ(client->signOutCalls(), 0u) << "never initialised";

  // A token of 32769 characters, one more than 2 to the 15th, is refused with the message for an
  // absent token.
  client->scriptAuthentication({std::string(32769, 't')});
  EXPECT_EQ(failureOf(loop, provider->authenticate({})).authMessage(), "Google did not return an ID token.");
  client->scriptAuthentication({std::nullopt});
  EXPECT_EQ(failureOf(loop, provider->authenticate({})).code(), Code::tokenUnavailable);
  client->scriptAuthenticationError(std::make_exception_ptr(StateError("odd")));
  EXPECT_EQ(failureOf(loop, provider->authenticate({})).code(), Code::providerFailure);
  client->scriptAuthentication({"id"});
  EXPECT_EQ(loop.resultOf(provider->authenticate({})).idToken, "id");
  // Four attempts gave one initialisation, and " client " arrived without its blanks.
  EXPECT_EQ(client->initializeCalls(), (std::vector<std::pair<std::string, std::string>>{{"client", "server"}}));

  client->failSignOut(std::make_exception_ptr(StateError("offline")));
  EXPECT_THROW(loop.resultOf(provider->signOut()), StateError);
}

}  // namespace
}  // namespace orvane::account
