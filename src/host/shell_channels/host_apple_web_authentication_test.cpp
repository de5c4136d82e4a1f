/*
 * Checks the sign-in client against a scripted native sheet at the other end of a messenger pair.
 * The fixture sends one fixed request, and failureCode reduces its outcome to an error code, so
 * the tests can run tables of bad replies and native codes through it. Success, refused replies,
 * translated errors and the untranslated cancel path are covered.
 */
#include "host/shell_channels/host_apple_web_authentication.h"

#include <gtest/gtest.h>

#include "account/account_auth_exception.h"
#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "host/shell_channels/fake/fake_native_shell_channel.h"
#include "host/shell_channels/shell_channel_names.h"

namespace orvane::host {
namespace {

using account::AccountAuthErrorCode;
using account::AccountAuthException;
using account::AccountAuthOperation;

// Exactly the accepted length, and "R" is in the accepted alphabet. The bad replies below are made
// by small changes to it.
const std::string kReceipt(43, 'R');
const std::string kState = "state-sent-to-the-sheet";

struct AppleWebAuthentication : ::testing::Test {
  FakeLoop loop;
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  std::unique_ptr<testing::FakeNativeShellChannel> sheet;
  std::unique_ptr<HostAppleWebAuthentication> client;

  AppleWebAuthentication() {
    std::tie(library, native) = Messenger::createPair();
    sheet = std::make_unique<testing::FakeNativeShellChannel>(native, kAppleWebAuthChannel);
    client = std::make_unique<HostAppleWebAuthentication>(library);
  }

  Future<account::AppleWebAuthenticationResult> authenticate() {
    return client->authenticate("https://server.test/v1/auth/apple/web/authorize?challengeId=c&state=s",
                                "https://server.test", kState, "operation-1");
  }

  // Empty means the sign-in succeeded. An exception of another type is not caught here and fails
  // the test, so an untranslated channel error cannot slip by.
  std::optional<AccountAuthErrorCode> failureCode() {
    try {
      loop.resultOf(authenticate());
    } catch (const AccountAuthException& error) {
      EXPECT_EQ(error.operation(), AccountAuthOperation::authenticateWithProvider);
      // The native message is not carried over: the error table below fails the sheet with "native
      // text", and still no message may appear.
      EXPECT_FALSE(error.authMessage().has_value());
      return error.code();
    }
    return std::nullopt;
  }
};

TEST_F(AppleWebAuthentication, AcceptsExactlyAReceiptAndTheSentState) {
  sheet->answer("authenticate", Value(ValueMap{{"receipt", Value(kReceipt)}, {"state", Value(kState)}}));
  auto result = loop.resultOf(authenticate());
  EXPECT_EQ(result.receipt, kReceipt);
  EXPECT_EQ(result.state, kState);
  // The URL, the origin and both ids must arrive unchanged, under exactly these keys.
  EXPECT_EQ(sheet->calls().at(0).arguments,
            Value(ValueMap{{"authorizationUrl",
                            Value("https://server.test/v1/auth/apple/web/authorize?challengeId=c&state=s")},
                           {"serverOrigin", Value("https://server.test")},
                           {"state", Value(kState)},
                           {"operationId", Value("operation-1")}}));

  // Each reply breaks one rule: null is not a map, three entries are too many, 42 and 44 miss the
  // length by one. The "+" and "=" cases have 42 + 1 = 43 characters, so only the alphabet check
  // can refuse them. The last two carry a wrong state and a wrong key.
  const Value bad[] = {
      Value(),
      Value(ValueMap{{"receipt", Value(kReceipt)}, {"state", Value(kState)}, {"extra", Value(1)}}),
      Value(ValueMap{{"receipt", Value(std::string(42, 'R'))}, {"state", Value(kState)}}),
      Value(ValueMap{{"receipt", Value(std::string(44, 'R'))}, {"state", Value(kState)}}),
      Value(ValueMap{{"receipt", Value(std::string(42, 'R') + "+")}, {"state", Value(kState)}}),
      Value(ValueMap{{"receipt", Value(std::string(42, 'R') + "=")}, {"state", Value(kState)}}),
      Value(ValueMap{{"receipt", Value(kReceipt)}, {"state", Value("other")}}),
      Value(ValueMap{{"receipt", Value(kReceipt)}, {"nonce", Value(kState)}}),
  };
  for (const auto& reply : bad) {
    sheet->answer("authenticate", reply);
    EXPECT_EQ(failureCode(), AccountAuthErrorCode::invalidCredential) << reply.describe();
  }
}

TEST_F(AppleWebAuthentication, NativeErrorsMapToAccountErrorCodes) {
  struct Case {
    const char* code;
    AccountAuthErrorCode mapped;
  };
  // The first six are the codes the client lists. The last two are not listed and must both fall
  // back to providerFailure, with or without the "apple_web_" prefix.
  const Case cases[] = {
      {"apple_web_cancelled", AccountAuthErrorCode::cancelled},
      {"apple_web_timeout", AccountAuthErrorCode::challengeExpired},
      {"apple_web_busy", AccountAuthErrorCode::interrupted},
      {"apple_web_unavailable", AccountAuthErrorCode::providerUiUnavailable},
      {"apple_web_invalid_request", AccountAuthErrorCode::invalidConfiguration},
      {"apple_web_invalid_callback", AccountAuthErrorCode::invalidCredential},
      {"apple_web_failed", AccountAuthErrorCode::providerFailure},
      {"something_else", AccountAuthErrorCode::providerFailure},
  };
  for (const auto& c : cases) {
    sheet->fail("authenticate", c.code, "native text");
    EXPECT_EQ(failureCode(), c.mapped) << c.code;
  }
  // Destroying the fake takes its handler off the channel, so the error is now a
  // MissingPluginException, which goes down a different branch from the coded failures above.
  sheet.reset();  // no native handler at all
  EXPECT_EQ(failureCode(), AccountAuthErrorCode::providerUiUnavailable);
}

TEST_F(AppleWebAuthentication, CancelSendsTheOperationAndPassesFailuresOn) {
  loop.resultOf(client->cancel("operation-1"));
  EXPECT_EQ(sheet->calls().at(0).arguments, Value(ValueMap{{"operationId", Value("operation-1")}}));
  // The sign-in would turn this same code into invalidConfiguration; cancel must leave it a
  // PlatformException.
  sheet->fail("cancel", "apple_web_invalid_request");
  EXPECT_THROW(loop.resultOf(client->cancel("operation-1")), PlatformException);
}

}  // namespace
}  // namespace orvane::host
