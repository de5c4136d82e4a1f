/*
 * Drives the sign-in API client against a fake loop, a signer that records what it is asked to
 * sign and a transport that replays scripted outcomes, so requests, answer checks and time limits
 * run without a network or real waiting. A test queues an outcome, calls the client, drains the
 * loop through resultOf, failureOf or formatFailureOf, then inspects the result and the recorded
 * requests. The outcome has to be queued before the call: a request that finds none stays pending,
 * which the timeout test relies on. The last test stands apart and checks the form of generated
 * request ids.
 */
#include "account/worker_auth_api_client.h"

#include <gtest/gtest.h>

#include <functional>

#include "account/request_ids.h"
#include "account/testing/session_testing.h"
#include "account/testing/worker_auth_testing.h"
#include "core/async/fake/fake_loop.h"
#include "core/json.h"

namespace orvane::account {
namespace {

using namespace std::chrono_literals;
using Code = AccountAuthErrorCode;
using Op = AccountAuthOperation;

// GoogleTest builds a new fixture for each TEST_F, so queued answers and recorded requests do not
// leak from one test into the next. Within one test they accumulate, which is why later checks
// read requests.back().
class WorkerAuthApiClientTest : public ::testing::Test {
 protected:
  // Runs the loop until the call has settled, then lets get() rethrow its failure. The exception
  // is returned by value because the caught object ends with its handler. An unexpected success is
  // recorded by ADD_FAILURE, which does not stop the test, so the placeholder returned afterwards
  // cannot turn a case that expects Code::unknown into a pass. Other exception types escape to
  // GoogleTest.
  template <typename T>
  AccountAuthException failureOf(const Future<T>& future) {
    loop.runUntilIdle();
    try {
      future.get();
    } catch (const AccountAuthException& error) {
      return error;
    }
    ADD_FAILURE() << "expected an AccountAuthException";
    return AccountAuthException(Code::unknown, Op::initialize);
  }
  // Turns an outcome into text so that a table can hold successes and failures in one column:
  // "accepted" for a value, the bare message for a format exception, and the full toString() form
  // for an account exception.
  template <typename T>
  std::string formatFailureOf(const Future<T>& future) {
    loop.runUntilIdle();
    try {
      future.get();
    } catch (const WorkerAuthSessionFormatException& error) {
      return error.message();
    } catch (const AccountAuthException& error) {
      return error.toString();
    }
    return "accepted";
  }

  // Members are built in declaration order and destroyed in reverse. The loop therefore outlives
  // the client, and signer and transport must stay above the client because its initializer reads
  // them.
  FakeLoop loop;
  std::shared_ptr<testing::RecordingSigner> signer = std::make_shared<testing::RecordingSigner>();
  // Shared with the client, so a test scripts and inspects the very object the client sends
  // through.
  std::shared_ptr<testing::ScriptedTransport> transport = std::make_shared<testing::ScriptedTransport>();
  WorkerAuthApiClient client{WorkerAuthConfiguration("https://api.example.com"), signer, transport};
};

TEST_F(WorkerAuthApiClientTest, SignedRequestCarriesHeadersInOrderAndThePublicKeyInItsBody) {
  transport->answer(200, R"({"challengeId":"c1","maskedEmail":"a***@example.com","serverTimeMs":1000,)"
                         R"("expiresAtMs":601000,"resendAtMs":61000})");
  auto result = loop.resultOf(
      client.createEmailChallenge("token-1", "a@example.com", "user-1", AccountAuthPurpose::sensitiveAction, "rid"));
  EXPECT_EQ(result.challenge.challengeId, "c1");
  EXPECT_EQ(result.serverTime, 1000);

  ASSERT_EQ(transport->requests.size(), 1u);
  const auto& request = transport->requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.address, "https://api.example.com/v1/auth/email/challenges");
  // The body is compared as text, so field order matters as well as content: a client that wrote
  // the same fields in another order would fail here.
  const std::string body =
      R"({"email":"a@example.com","requestId":"rid","purpose":"sensitiveAction","expectedAccountId":"user-1",)"
      R"("devicePublicKey":")" + testing::kTestPublicKey + R"("})";
  EXPECT_EQ(request.body, body);
  SignatureHeaders expected{{"accept", "application/json"},
                            {"content-type", "application/json; charset=utf-8"},
                            {"authorization", "Bearer token-1"}};
  // The signature headers come after the three fixed ones. The vector comparison below is
  // sensitive to order, so a header that is moved, repeated or added breaks it.
  for (const auto& header : testing::wellFormedSignature()) expected.push_back(header);
  EXPECT_EQ(request.headers, expected);
  ASSERT_EQ(signer->signedRequests.size(), 1u);
  EXPECT_EQ(signer->signedRequests[0].path, "/v1/auth/email/challenges");
  // The signer must be given exactly the text that is sent, otherwise the signature would cover a
  // different body. Its path leaves out the origin, unlike the address the transport receives.
  EXPECT_EQ(signer->signedRequests[0].body, body);
}

TEST_F(WorkerAuthApiClientTest, ConfigurationRequestIsUnsignedWithoutBody) {
  transport->answer(200, R"({"methods":["google","emailOtp"],)"
                         R"("emailOtp":{"codeLength":6,"expiresInSeconds":600,"resendAfterSeconds":60}})");
  const auto configuration = loop.resultOf(client.getConfiguration());
  EXPECT_EQ(configuration.methods, (AccountAuthMethodSet{AccountAuthMethod::google, AccountAuthMethod::emailOtp}));
  EXPECT_EQ(configuration.codeLength, 6);
  const auto& request = transport->requests.at(0);
  EXPECT_EQ(request.method, "GET");
  // The platform in the query is the configuration's default, since the fixture passes no second
  // argument.
  EXPECT_EQ(request.address, "https://api.example.com/v1/auth/config?platform=macos");
  EXPECT_EQ(request.headers, (SignatureHeaders{{"accept", "application/json"}}));
  EXPECT_EQ(request.body, "");
  // An unsigned request must not even load the signer, so reading the configuration does not
  // depend on a usable device key.
  EXPECT_EQ(signer->loads, 0);
}

TEST_F(WorkerAuthApiClientTest, RefusalsMapByServerCodeThenStatus) {
  // One refusal and the exception it must become. The body may supply a message and a source code,
  // each of which can be dropped on its own: the 1025-character error loses its message but still
  // maps through its code. A third field, as in the "extra" row, discards both, and status 400
  // alone gives unknown.
  struct Case {
    int status;
    std::string body;
    bool refresh;  // the request is a refresh (getAccessToken); else an e-mail challenge
    Code code;
    std::optional<std::string> message;
    std::optional<std::string> sourceCode;
  } cases[] = {
      {400, R"({"error":"Wrong code","code":"auth_code_invalid"})", false, Code::invalidCode, "Wrong code",
       "auth_code_invalid"},
      {400, R"({"error":")" + std::string(1025, 'e') + R"(","code":"auth_code_invalid"})", false, Code::invalidCode,
       std::nullopt, "auth_code_invalid"},
      {400, R"({"error":"x","code":"auth_code_invalid","extra":1})", false, Code::unknown, std::nullopt,
       std::nullopt},
      {410, R"({"error":"x","code":"auth_challenge_locked"})", false, Code::challengeExpired, "x",
       "auth_challenge_locked"},
      {401, R"({"error":"x","code":"auth_refresh_replayed"})", true, Code::sessionExpired, "x",
       "auth_refresh_replayed"},
      {401, R"({"error":"x","code":"device_signature_expired"})", true, Code::networkUnavailable, "x",
       "device_signature_expired"},
      {401, R"({"error":"x","code":"device_signature_expired"})", false, Code::invalidCredential, "x",
       "device_signature_expired"},
      {409, R"({"error":"x","code":"request_replayed"})", false, Code::interrupted, "x", "request_replayed"},
      {403, R"({"error":"x","code":"recent_authentication_required"})", false, Code::requiresRecentLogin, "x",
       "recent_authentication_required"},
      {401, "", true, Code::unknown, std::nullopt, std::nullopt},
      {401, "", false, Code::invalidCredential, std::nullopt, std::nullopt},
      {429, "not json", false, Code::rateLimited, std::nullopt, std::nullopt},
      {503, R"({"error":"","code":""})", false, Code::networkUnavailable, std::nullopt, std::nullopt},
      {418, R"({"error":"x","code":"something_new"})", false, Code::unknown, "x", "something_new"},
      {302, "", false, Code::unknown, std::nullopt, std::nullopt},
  };
  // The operation is varied because it changes the mapping: device_signature_expired with status
  // 401 becomes networkUnavailable for a refresh but invalidCredential for an e-mail challenge,
  // and an empty 401 becomes unknown or invalidCredential in the same way.
  for (const auto& c : cases) {
    transport->answer(c.status, c.body);
    const auto error =
        c.refresh ? failureOf(client.refreshSession("refresh", "request-id"))
                  : failureOf(client.createEmailChallenge(std::nullopt, "a@b.co", std::nullopt,
                                                          AccountAuthPurpose::signIn, "request-id"));
    // The rows share these assertions, so the trace names the failing one. The body is cut to 80
    // characters because one row carries more than a thousand.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 80) + " -> " + error.toString() + " cause " +
                 errorTextOf(error.cause()));
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.operation(), c.refresh ? Op::getAccessToken : Op::requestEmailOtp);
    EXPECT_EQ(error.authMessage(), c.message);
    EXPECT_EQ(error.sourceCode(), c.sourceCode);
    // A fatal assertion, since the lines below dereference the diagnostic and must not run when it
    // is absent.
    ASSERT_TRUE(error.diagnostic());
    EXPECT_EQ(error.diagnostic()->failureKind, AccountAuthFailureKind::http);
    EXPECT_EQ(error.diagnostic()->stage, AccountAuthRequestStage::response);
    EXPECT_EQ(error.diagnostic()->httpStatus, c.status);
    EXPECT_EQ(error.diagnostic()->budgetMs, 30000);
  }
}

TEST_F(WorkerAuthApiClientTest, AnswerSizesAndShapes) {
  // An empty body is an error for a refresh, which needs a session object, while the 204 below
  // completes a deletion without one.
  transport->answer(200, "");
  EXPECT_EQ(failureOf(client.refreshSession("r", "request-id")).authMessage(),
            "The account server response is invalid: response size.");
  transport->answer(204, "");
  loop.resultOf(client.deleteSession("token"));
  EXPECT_EQ(transport->requests.back().method, "DELETE");
  transport->answer(200, "[1]");
  EXPECT_EQ(failureOf(client.refreshSession("r", "request-id")).authMessage(),
            "The account server response is invalid: response object.");
  // The byte 0xFF cannot occur in UTF-8, so this text fails as JSON although its brackets and
  // quotes are well formed. The array before it parses and is refused one step later, for not
  // being an object.
  transport->answer(200, "{\"a\":\"\xff\"}");
  EXPECT_EQ(failureOf(client.refreshSession("r", "request-id")).authMessage(),
            "The account server response is invalid: response JSON.");

  // The transport refuses bodies beyond 64 KiB while reading, before any status counts.
  transport->fail(std::make_exception_ptr(WorkerAuthSessionFormatException("response size")));
  // The failure arises inside send(), so the diagnostic names the transport stage and has no HTTP
  // status, even though the code is the same sessionCorrupt that a malformed answer gets.
  const auto tooLarge = failureOf(client.refreshSession("r", "request-id"));
  EXPECT_EQ(tooLarge.code(), Code::sessionCorrupt);
  EXPECT_EQ(tooLarge.diagnostic()->failureKind, AccountAuthFailureKind::invalidResponse);
  EXPECT_EQ(tooLarge.diagnostic()->stage, AccountAuthRequestStage::transport);
  EXPECT_EQ(tooLarge.diagnostic()->httpStatus, std::nullopt);

  // A session answer that breaks a rule is corrupt, without a request diagnostic.
  transport->answer(200, testing::envelopeText(testing::sessionObject("s", "a", "r", "u", testing::kServerTime, 0)));
  // The session's access lifetime is zero, which a new sign-in must refuse. The identifier "c/1"
  // also shows that the client escapes path segments: left raw, its slash would split the path
  // into one more segment.
  const auto expired = failureOf(client.verifyEmailChallenge(std::nullopt, "c/1", "123456"));
  EXPECT_EQ(expired.authMessage(), "The account server response is invalid: session lifetime.");
  EXPECT_FALSE(expired.diagnostic());
  EXPECT_EQ(transport->requests.back().address, "https://api.example.com/v1/auth/email/challenges/c%2F1/verify");
  transport->answer(200, testing::envelopeText(testing::sessionObject("s", "a", "r", "u", testing::kServerTime, 0)));
  // The same session text that verification has just refused is accepted here, so the lifetime
  // rule belongs to the operation and not to the session parser as a whole.
  EXPECT_EQ(loop.resultOf(client.refreshSession("r", "request-id")).sessionId, "s") << "refresh allows expired access";
}

TEST_F(WorkerAuthApiClientTest, ConfigurationAnswers) {
  // The resend delay equals the expiry, the highest value allowed: 600 of 600 is accepted, while
  // the 601 in the last row is refused.
  const std::string email = R"("emailOtp":{"codeLength":6,"expiresInSeconds":600,"resendAfterSeconds":600})";
  // The expected column holds "accepted" or the name of the rule that refused the answer. E-mail
  // settings and the emailOtp method go together: a null or absent object passes without the
  // method, but an object without the method, or the method without an object, fails as
  // "emailOtp".
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      {R"({"methods":["google"]})", "accepted"},
      {R"({"methods":["google"],"emailOtp":null})", "accepted"},
      {R"({"methods":["emailOtp"],)" + email + "}", "accepted"},
      {R"({"methods":["emailOtp","emailOtp"]})", "methods"},
      {R"({"methods":["google","apple","emailOtp","google"]})", "methods"},
      {R"({"methods":["Google"]})", "methods"},
      {R"({"methods":[]," extra":1})", "config fields"},
      {R"({"methods":["google"],"emailOtp":{}})", "emailOtp"},
      {R"({"methods":["emailOtp"]})", "emailOtp"},
      {R"({"methods":["emailOtp"],"emailOtp":{"codeLength":13,"expiresInSeconds":600,"resendAfterSeconds":1}})",
       "codeLength"},
      {R"({"methods":["emailOtp"],"emailOtp":{"codeLength":6,"expiresInSeconds":600,"resendAfterSeconds":601}})",
       "resendAfterSeconds"},
  };
  for (const auto& c : cases) {
    transport->answer(200, c.body);
    std::string outcome = formatFailureOf(client.getConfiguration());
    const std::string prefix = "AccountAuthException(code: sessionCorrupt, operation: initialize, message: "
                               "The account server response is invalid: ";
    // Cuts the common prefix and the closing ".)", so "...is invalid: methods.)" leaves "methods".
    // Text without the prefix stays whole, which keeps "accepted" comparable and prints an
    // unexpected failure in full.
    if (outcome.rfind(prefix, 0) == 0) outcome = outcome.substr(prefix.size(), outcome.size() - prefix.size() - 2);
    EXPECT_EQ(outcome, c.expected) << c.body;
  }
}

TEST_F(WorkerAuthApiClientTest, ChallengeLifetimes) {
  // Server time is fixed at 1000, so the lifetime is the expiry minus 1000. The pair 5000, 5000
  // lives 4000 ms and may be resent at the moment it expires; 1000, 1000 has no lifetime left and
  // is refused.
  auto emailAnswer = [](long long expires, long long resend) {
    return R"({"challengeId":"c","maskedEmail":"m","serverTimeMs":1000,"expiresAtMs":)" + std::to_string(expires) +
           R"(,"resendAtMs":)" + std::to_string(resend) + "}";
  };
  transport->answer(200, emailAnswer(5000, 5000));
  EXPECT_EQ(formatFailureOf(client.createEmailChallenge({}, "a@b.co", {}, AccountAuthPurpose::signIn, "rid")),
            "accepted");
  transport->answer(200, emailAnswer(1000, 1000));
  EXPECT_EQ(failureOf(client.createEmailChallenge({}, "a@b.co", {}, AccountAuthPurpose::signIn, "rid")).authMessage(),
            "The account server response is invalid: challenge lifetime.");

  // Provider challenges may live for one hour at most: 3600000 ms passes and one millisecond more
  // fails. The second answer uses status 201 and still reaches the lifetime check, so 201 counts
  // as success too.
  auto providerAnswer = [](long long lifetimeMs) {
    return R"({"challengeId":"c","serverTimeMs":1000,"nonce":"n","state":"s","expiresAtMs":)" +
           std::to_string(1000 + lifetimeMs) + "}";
  };
  auto provider = [&] {
    return client.createProviderChallenge({}, {}, AccountAuthMethod::google, AccountAuthPurpose::signIn, "rid", {});
  };
  transport->answer(200, providerAnswer(3600000));
  EXPECT_EQ(formatFailureOf(provider()), "accepted");
  transport->answer(201, providerAnswer(3600001));
  EXPECT_EQ(failureOf(provider()).authMessage(), "The account server response is invalid: challenge lifetime.");

  const std::string id = "123e4567-e89b-42d3-a456-426614174000";
  const std::string state(43, 'S');
  // Web challenges have a tighter limit of 600000 ms. The authorization URL repeats the identifier
  // and state of the answer, so both places are built from the same constants.
  auto webAnswer = [&](long long lifetimeMs) {
    return R"({"challengeId":")" + id + R"(","serverTimeMs":1000,"nonce":"n","state":")" + state +
           R"(","expiresAtMs":)" + std::to_string(1000 + lifetimeMs) +
           R"(,"flow":"web","authorizationUrl":"https://api.example.com/v1/auth/apple/web/authorize?challengeId=)" +
           id + "&state=" + state + R"("})";
  };
  auto web = [&] { return client.createAppleWebChallenge({}, std::string(43, 'C'), {}, AccountAuthPurpose::signIn, "rid"); };
  transport->answer(200, webAnswer(600000));
  // The first 23 characters are exactly the origin. A missing URL becomes an empty string and
  // fails the comparison instead of throwing.
  EXPECT_EQ(loop.resultOf(web()).authorizationUrl.value_or("").substr(0, 23), "https://api.example.com");
  const std::string sentBody = transport->requests.back().body;
  EXPECT_NE(sentBody.find(R"("requestId":"rid","flow":"web","exchangeCodeChallenge":")"), std::string::npos)
      << sentBody;
  transport->answer(200, webAnswer(600001));
  EXPECT_EQ(failureOf(web()).authMessage(), "The account server response is invalid: web challenge.");
  // The exchange code challenge is the caller's argument, so "short" is reported as
  // invalidConfiguration and not as a corrupt answer. The 43-character value used above passes.
  EXPECT_EQ(failureOf(client.createAppleWebChallenge({}, "short", {}, AccountAuthPurpose::signIn, "rid")).code(),
            Code::invalidConfiguration);
}

TEST_F(WorkerAuthApiClientTest, AppleWebArgumentsAreCheckedBeforeAnyRequest) {
  const std::string id = "123e4567-e89b-42d3-a456-426614174000";
  const std::string token(43, 'T');
  // Each call spoils one argument and keeps the others well formed, so the message identifies the
  // check that refused it.
  EXPECT_EQ(failureOf(client.exchangeAppleWebCredential({}, "not-a-uuid", token, token, token)).authMessage(),
            "The account server response is invalid: web challenge identifier.");
  EXPECT_EQ(failureOf(client.exchangeAppleWebCredential({}, id, "short", token, token)).authMessage(),
            "The account server response is invalid: web proof.");
  EXPECT_EQ(failureOf(client.cancelAppleWebChallenge("x")).authMessage(),
            "The account server response is invalid: web challenge identifier.");
  // Has to come before the first scripted answer below: it proves that the three refusals above
  // sent nothing.
  EXPECT_TRUE(transport->requests.empty());
  transport->answer(200, R"({"cancelled":false})");
  // Status 200 is not enough for a cancellation; the answer must also say that it took place.
  EXPECT_EQ(failureOf(client.cancelAppleWebChallenge(id)).authMessage(),
            "The account server response is invalid: web cancellation.");
  EXPECT_EQ(transport->requests.back().address,
            "https://api.example.com/v1/auth/provider/challenges/" + id + "/cancel");
  transport->answer(200, R"({"cancelled":true})");
  loop.resultOf(client.cancelAppleWebChallenge(id));
}

TEST_F(WorkerAuthApiClientTest, BadSignerOutputFailsAsInvalidConfiguration) {
  auto badSigner =
      std::make_shared<testing::RecordingSigner>(testing::wellFormedSignature(testing::kTestPublicKey, "176722560000"));
  // Uses the fixture's transport, so the empty request list at the end shows that nothing was sent
  // after the signer's output had been refused.
  WorkerAuthApiClient badClient(WorkerAuthConfiguration("https://api.example.com"), badSigner, transport);
  const auto error = failureOf(badClient.refreshSession("r", "request-id"));
  EXPECT_EQ(error.code(), Code::invalidConfiguration);
  EXPECT_EQ(error.operation(), Op::initialize);
  EXPECT_EQ(error.authMessage(), "The installed device request signer is invalid.");
  EXPECT_EQ(error.diagnostic()->stage, AccountAuthRequestStage::sign);
  EXPECT_EQ(error.diagnostic()->failureKind, AccountAuthFailureKind::unknown);
  // The exception itself reports initialize, because the fault lies in the installed signer, while
  // the diagnostic keeps the operation that was running when it surfaced.
  EXPECT_EQ(error.diagnostic()->operation, Op::getAccessToken);
  EXPECT_TRUE(transport->requests.empty());
}

TEST_F(WorkerAuthApiClientTest, NetworkFailuresAndTheThirtySecondLimit) {
  transport->fail(std::make_exception_ptr(SocketException("refused")));
  auto socket = failureOf(client.refreshSession("r", "request-id"));
  EXPECT_EQ(socket.code(), Code::networkUnavailable);
  EXPECT_EQ(socket.diagnostic()->failureKind, AccountAuthFailureKind::socket);
  transport->fail(std::make_exception_ptr(HandshakeException("bad certificate")));
  EXPECT_EQ(failureOf(client.refreshSession("r", "request-id")).diagnostic()->failureKind, AccountAuthFailureKind::tls);
  // An exception of no known network kind must not be reported as a network failure.
  transport->fail(std::make_exception_ptr(StateError("odd")));
  EXPECT_EQ(failureOf(client.refreshSession("r", "request-id")).code(), Code::unknown);

  // No outcome is queued, so this request stays open. It is still waiting at 29,999 ms and fails
  // at exactly 30,000 ms, which fixes the limit to the millisecond.
  auto hanging = client.refreshSession("r", "request-id");
  loop.advance(30s - 1ms);
  EXPECT_FALSE(hanging.isDone());
  loop.advance(1ms);
  const auto timedOut = failureOf(hanging);
  EXPECT_EQ(timedOut.code(), Code::networkUnavailable);
  EXPECT_EQ(timedOut.diagnostic()->failureKind, AccountAuthFailureKind::timeout);
  EXPECT_EQ(timedOut.diagnostic()->elapsedMs, 30000);
  // The late answer of the abandoned exchange is dropped.
  transport->pending.front().complete(WorkerAuthHttpResponse{200, {}});
  // Lets the late completion run, so that an attempt to settle the finished future again would
  // show up inside this test.
  loop.runUntilIdle();
}

TEST(WorkerAuthRequestIdTest, IsAVersionFourUuid) {
  FakeLoop loop;
  // Ids are generated, so a single sample proves little: an unrestricted hexadecimal digit would
  // land in "89ab" one time in four. The form is asserted first because the checks after it index
  // into the string.
  for (int i = 0; i < 32; ++i) {
    const std::string id = newWorkerAuthRequestId();
    ASSERT_TRUE(isUuidForm(id)) << id;
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  }
}

}  // namespace
}  // namespace orvane::account
