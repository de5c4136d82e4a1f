// The sign-in API client over real HTTPS against a local server that checks
// every device signature.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "account/testing/session_testing.h"
#include "account/signed_request_checking.h"
#include "account/worker_auth_api_client.h"
#include "core/async/asio_loop.h"
#include "core/json.h"
#include "platform/http_client.h"
#include "platform/testing/https_test_server.h"

namespace orvane::account {
namespace {

using platform::testing::HttpsTestServer;
using platform::testing::RecordedRequest;
using platform::testing::ScriptedResponse;
using Code = AccountAuthErrorCode;

// Has the UUID form that the web calls demand, and its 36 characters are the most a web challenge
// identifier may have.
const std::string kChallengeId = "123e4567-e89b-42d3-a456-426614174000";
// Serves as code challenge, receipt and state; 43 characters is the longest state a web challenge
// may carry.
const std::string kToken43(43, 'T');

// Wires a real client, HTTP stack and TLS server together around one generated device identity.
// The server handler checks signatures against that identity and then looks the answer up in
// routes, so a test registers its routes first and calls the client afterwards.
class WorkerAuthApiClientHttpsTest : public ::testing::Test {
 protected:
  WorkerAuthApiClientHttpsTest() {
    // The signer callback and the server handler both read this identity later, so it must be set
    // before the first request.
    identity = loop.runUntilComplete(session::DeviceIdentity::generate());
    auto signer = std::make_shared<CallbackAccountRequestSigner>([this] {
      // Copied so that the signing callback owns its device and does not reach back into the
      // fixture.
      const session::DeviceIdentity device = *identity;
      return makeReadyFuture(AccountRequestSigningIdentity(
          device.publicKey(), [device](std::string method, std::string path, std::string body) {
            Completer<SignatureHeaders> completer;
            // The argument order changes here: the callback receives method, path and body, while
            // signHttpRequest takes the body first. All three are strings, so a mix-up would
            // compile and show up as a bad signature.
            auto signing = device.signHttpRequest(body, method, path);
            // Turns the signing result into the plain header list the client expects. The callback
            // holds copies of the completer and the signing future, which keeps both usable after
            // this function has returned.
            signing.onComplete([completer, signing] {
              // Passes a signing failure on; without this the returned future would stay pending
              // and the request would hang.
              if (signing.hasError()) return completer.completeError(signing.error());
              SignatureHeaders headers;
              for (auto& header : signing.get().headers()) headers.push_back(header);
              completer.complete(headers);
            });
            return completer.future();
          }));
    });
    platform::BeastHttpClientOptions options;
    // The server's own certificate authority is the one root trusted, and the system store is
    // switched off, so the TLS check does not depend on the machine running the tests.
    options.extraTrustedCaPem = {server.certificates().caPem};
    options.useSystemTrustStore = false;
    http = platform::BeastHttpClient::create(options);
    // No platform is given; the routes below expect the default to appear as "macos", which the
    // web calls also require.
    client.emplace(WorkerAuthConfiguration(server.localhostOrigin()), signer,
                   std::make_shared<IoWorkerAuthHttpTransport>(http));
    server.setHandler([this](const RecordedRequest& request) { return answer(request); });
  }
  // Closes the HTTP client while the loop and the server still exist, since members are destroyed
  // after this body has run.
  ~WorkerAuthApiClientHttpsTest() override { http->close(); }

  // Refuses unsigned or badly signed requests; otherwise answers from routes.
  ScriptedResponse answer(const RecordedRequest& request) {
    // The configuration request is exempt because the client sends it unsigned and without a body,
    // so there would be no JSON to parse.
    const bool isConfiguration = request.target.rfind("/v1/auth/config", 0) == 0;
    if (!isConfiguration) {
      const bool signedWell = testing::hasValidDeviceSignature(request, identity->publicKey());
      const Value body = parseJson(request.body);
      // A valid signature is not enough: the key inside the body must also be the one generated
      // for this fixture.
      if (!signedWell || body.asMap().get("devicePublicKey") != Value(identity->publicKey())) {
        ++badSignatures;
        return ScriptedResponse::text(401, "Unauthorized", R"({"error":"bad signature","code":"bad_signature"})");
      }
    }
    std::lock_guard lock(mutex);
    // The key is the method, a space and the raw target, including the query and percent-encoding,
    // so a wrongly built path finds no route.
    const auto route = routes.find(request.method + " " + request.target);
    // An unregistered route answers 404, which no plan accepts, so the call fails visibly.
    if (route == routes.end()) return ScriptedResponse::text(404, "Not Found", "");
    return route->second;
  }
  void route(const std::string& key, ScriptedResponse response) {
    std::lock_guard lock(mutex);
    // Replaces an earlier answer for the same key, which lets one test change the server's
    // behaviour between calls.
    routes[key] = std::move(response);
  }
  // Runs the loop until the future settles and returns the exception it holds. A different
  // exception type escapes to the test framework.
  template <typename T>
  AccountAuthException failureOf(Future<T> future) {
    loop.runUntil([&] { return future.isDone(); });
    try {
      future.get();
    } catch (const AccountAuthException& error) {
      return error;
    }
    // Reached when the call succeeded unexpectedly. The failure is recorded, and a stand-alone
    // exception is returned because the function must return something.
    ADD_FAILURE() << "expected an AccountAuthException";
    return AccountAuthException(Code::unknown, AccountAuthOperation::initialize);
  }

  AsioLoop loop;
  HttpsTestServer server{HttpsTestServer::Mode::tls};
  std::optional<session::DeviceIdentity> identity;
  std::shared_ptr<platform::BeastHttpClient> http;
  std::optional<WorkerAuthApiClient> client;
  // Guards routes, which the tests write and the server's handler reads.
  std::mutex mutex;
  std::map<std::string, ScriptedResponse> routes;
  // Atomic because the handler raises it while the test body reads it.
  std::atomic<int> badSignatures{0};
};

// Makes ten calls, one request each, and checks that each was signed correctly and its answer
// accepted. createProviderChallenge is covered through createAppleWebChallenge, which delegates to
// it.
TEST_F(WorkerAuthApiClientHttpsTest, EveryEndpointIsSignedAndAnswered) {
  const std::string session = testing::envelopeText(testing::sessionObject());
  // Sits on the edge of what the client accepts: 601000 - 1000 = 600000 ms is the longest web
  // lifetime allowed. The address starts at the server's own origin and repeats the challenge
  // identifier and state.
  const std::string webChallenge =
      R"({"challengeId":")" + kChallengeId + R"(","serverTimeMs":1000,"nonce":"n","state":")" + kToken43 +
      R"(","expiresAtMs":601000,"flow":"web","authorizationUrl":")" + server.localhostOrigin() +
      "/v1/auth/apple/web/authorize?challengeId=" + kChallengeId + "&state=" + kToken43 + R"("})";
  route("GET /v1/auth/config?platform=macos", ScriptedResponse::text(200, "OK", R"({"methods":["google"]})"));
  route("POST /v1/auth/session/refresh", ScriptedResponse::text(200, "OK", session));
  // Uses 202, one of the three statuses accepted for this call, with the resend time well before
  // the expiry.
  route("POST /v1/auth/email/challenges",
        ScriptedResponse::text(202, "Accepted", R"({"challengeId":"c1","maskedEmail":"m","serverTimeMs":1,)"
                                                R"("expiresAtMs":600001,"resendAtMs":60001})"));
  // Written in encoded form: the call below passes "c 1", so this route matches if the client
  // encodes the space.
  route("POST /v1/auth/email/challenges/c%201/verify", ScriptedResponse::text(200, "OK", session));
  route("POST /v1/auth/provider/challenges", ScriptedResponse::text(201, "Created", webChallenge));
  route("POST /v1/auth/google/exchange", ScriptedResponse::text(200, "OK", session));
  // Answers both the native and the web exchange, which post to the same path.
  route("POST /v1/auth/apple/exchange", ScriptedResponse::text(200, "OK", session));
  route("POST /v1/auth/provider/challenges/" + kChallengeId + "/cancel",
        ScriptedResponse::text(200, "OK", R"({"cancelled":true})"));
  route("DELETE /v1/auth/session", ScriptedResponse::text(204, "No Content", ""));

  EXPECT_EQ(loop.runUntilComplete(client->getConfiguration()).methods, AccountAuthMethodSet{AccountAuthMethod::google});
  EXPECT_EQ(loop.runUntilComplete(client->refreshSession("r", "request-1")).sessionId, "session-1");
  EXPECT_EQ(loop.runUntilComplete(client->createEmailChallenge("t", "a@b.co", std::nullopt, AccountAuthPurpose::signIn,
                                                               "request-2"))
                .challenge.challengeId,
            "c1");
  EXPECT_EQ(loop.runUntilComplete(client->verifyEmailChallenge(std::nullopt, "c 1", "123456")).user.uid, "user-1");
  EXPECT_EQ(loop.runUntilComplete(client->createAppleWebChallenge(std::nullopt, kToken43, "user-1",
                                                                  AccountAuthPurpose::sensitiveAction, "request-3"))
                .challengeId,
            kChallengeId);
  loop.runUntilComplete(client->exchangeGoogleCredential("t", "g1", "id-token"));
  loop.runUntilComplete(client->exchangeAppleCredential("t", "code", "a1", "identity"));
  // The verifier's 64 characters fall within the accepted 43 to 128.
  loop.runUntilComplete(client->exchangeAppleWebCredential("t", kChallengeId, std::string(64, 'v'), kToken43, kToken43));
  loop.runUntilComplete(client->cancelAppleWebChallenge(kChallengeId));
  loop.runUntilComplete(client->deleteSession("t"));
  EXPECT_EQ(badSignatures, 0);
  // Ten calls and ten requests, so nothing was retried or sent twice.
  EXPECT_EQ(server.requests().size(), 10u);
}

// Covers three kinds of unwelcome answer: a refused status with a server message, a redirect, and
// a body around the size limit.
TEST_F(WorkerAuthApiClientHttpsTest, RefusalsRedirectsAndTheSixtyFourKibibyteCap) {
  // The server's code and text must both come through: "auth_code_invalid" becomes invalidCode,
  // and the message is passed on unchanged.
  route("POST /v1/auth/session/refresh",
        ScriptedResponse::text(400, "Bad Request", R"({"error":"Wrong code","code":"auth_code_invalid"})"));
  const auto refused = failureOf(client->refreshSession("r", "request-1"));
  EXPECT_EQ(refused.code(), Code::invalidCode);
  EXPECT_EQ(refused.authMessage(), "Wrong code");
  EXPECT_EQ(refused.diagnostic()->httpStatus, 400);

  // A redirect has to surface as a refused status. Comparing request counts proves that the
  // Location was not fetched, which the error alone would not show.
  ScriptedResponse redirect = ScriptedResponse::text(302, "Found", "");
  redirect.headers.push_back({"Location", server.localhostOrigin() + "/v1/auth/session/refresh"});
  route("GET /v1/auth/config?platform=macos", redirect);
  const std::size_t before = server.requests().size();
  const auto redirected = failureOf(client->getConfiguration());
  EXPECT_EQ(redirected.code(), Code::unknown);
  EXPECT_EQ(redirected.diagnostic()->httpStatus, 302);
  EXPECT_EQ(server.requests().size(), before + 1) << "the redirect is not followed";

  const std::string head = R"({"methods":["google"])";
  // Pads with spaces, which JSON allows before the closing brace, to reach exactly 65536 bytes:
  // the head, then 65536 - head - 1 spaces, then one brace. This size must still be accepted.
  route("GET /v1/auth/config?platform=macos",
        ScriptedResponse::text(200, "OK", head + std::string(65536 - head.size() - 1, ' ') + "}"));
  EXPECT_EQ(loop.runUntilComplete(client->getConfiguration()).methods, AccountAuthMethodSet{AccountAuthMethod::google});
  // One byte over the limit, once with a declared length and once without, so the cap must hold
  // even when the size is not announced in advance.
  for (bool declared : {true, false}) {
    ScriptedResponse large = ScriptedResponse::text(200, "OK", head + std::string(65537 - head.size() - 1, ' ') + "}");
    large.omitContentLength = !declared;
    route("GET /v1/auth/config?platform=macos", large);
    const auto tooLarge = failureOf(client->getConfiguration());
    EXPECT_EQ(tooLarge.authMessage(), "The account server response is invalid: response size.");
    EXPECT_EQ(tooLarge.diagnostic()->failureKind, AccountAuthFailureKind::invalidResponse);
    // The oversized body is refused while the answer is still being received, before requestJson
    // records a status; hence the transport stage and the missing status.
    EXPECT_EQ(tooLarge.diagnostic()->stage, AccountAuthRequestStage::transport);
    EXPECT_EQ(tooLarge.diagnostic()->httpStatus, std::nullopt);
  }
}

}  // namespace
}  // namespace orvane::account
