// The account API client over real HTTPS against a local server that checks
// every device signature.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <regex>

#include "account/testing/session_testing.h"
#include "account/signed_request_checking.h"
#include "account_api/account_api_client.h"
#include "account_api/account_api_exception.h"
#include "core/async/asio_loop.h"
#include "core/json.h"
#include "platform/testing/https_test_server.h"

namespace orvane::account_api {
namespace {

using platform::testing::HttpsTestServer;
using platform::testing::RecordedRequest;
using platform::testing::ScriptedResponse;
using Kind = AccountApiErrorKind;

// Three distinct 43-character values, passed as enrollment code, redeem secret and request id. The
// letters must differ: using kToken as both code and secret is refused with "Enrollment proofs
// must be independently generated".
const std::string kToken(43, 'A');
const std::string kSecret(43, 'B');
const std::string kRequestId(43, 'C');

// The id and trust text go into the JSON unescaped, so they must not contain quotes or
// backslashes. lastSeenAtMs and revokedAtMs stay null whatever the trust state, even "revoked".
std::string deviceJson(const std::string& id, const std::string& trust = "trusted", bool remote = true) {
  return R"({"deviceId":")" + id + R"(","role":"host","displayName":"Ada's Mac","platform":"macos","trustState":")" +
         trust + R"(","remoteEnabled":)" + (remote ? "true" : "false") +
         R"(,"lastSeenAtMs":null,"createdAtMs":1000,"revokedAtMs":null})";
}

// Joins a real client to a local TLS server. A call runs on loop, asks the token lambda if it
// needs a bearer token, and reaches answer(), which checks the headers and then looks up the
// scripted reply in handlers. Tests set replies with route(), run the call to its end, and read
// server.requests(), tokenRequests and rejected afterwards.
class AccountApiClientHttpsTest : public ::testing::Test {
 protected:
  AccountApiClientHttpsTest() {
    identity = loop.runUntilComplete(session::DeviceIdentity::generate());
    platform::BeastHttpClientOptions options;
    // The client trusts just the test server's own CA. With the system store off, the result does
    // not depend on the certificates installed on the machine.
    options.extraTrustedCaPem = {server.certificates().caPem};
    options.useSystemTrustStore = false;
    client.emplace(
        server.localhostOrigin(),
        [this](bool forceRefresh) {
          // Logs one entry per token lookup, so tests can check both how often a token was asked
          // for and whether a refresh was forced.
          tokenRequests.push_back(forceRefresh);
          return makeReadyFuture(std::string("token-1"));
        },
        std::make_shared<IoAccountApiTransport>(platform::BeastHttpClient::create(options)));
    // Installed last because answer() dereferences identity, which has to be generated before a
    // request can arrive.
    server.setHandler([this](const RecordedRequest& request) { return answer(request); });
  }
  // Closes the client while loop and server still exist; the members are destroyed only after this
  // body has run.
  ~AccountApiClientHttpsTest() override { client->close(); }

  // Requests must carry the request id, and a valid signature for the
  // device named in x-pellidor-device whenever they carry one.
  ScriptedResponse answer(const RecordedRequest& request) {
    static const std::regex requestId("[0-9a-f]{32}");
    const auto id = account::testing::headerOf(request, "X-Orvane-Request-Id");
    const auto device = account::testing::headerOf(request, "x-pellidor-device");
    // A request without the device header passes here, since not every endpoint is signed. A test
    // that needs a signature to be present has to check the header itself.
    const bool signatureOk = !device || account::testing::hasValidDeviceSignature(request, identity->publicKey());
    if (!id || !std::regex_match(*id, requestId) || !signatureOk) {
      // Counted as well as answered with 401, so a test can tell a badly formed request from a
      // scripted refusal. The count is raised before the lock is taken, which is why it is atomic.
      ++rejected;
      return ScriptedResponse::text(401, "Unauthorized", R"({"error":"bad request","code":"bad_signature"})");
    }
    // The lock stays held while the handler runs, so a handler must not call route(): the mutex is
    // not recursive.
    std::lock_guard lock(mutex);
    // The query is cut off, so "GET /v1/devices?limit=50&cursor=c1" finds the route "GET
    // /v1/devices". Without a "?" find gives npos and substr keeps the whole target.
    auto handler = handlers.find(request.method + " " + request.target.substr(0, request.target.find('?')));
    if (handler == handlers.end()) return ScriptedResponse::text(404, "Not Found", "");
    return handler->second(request);
  }
  // Setting the same key again replaces the earlier reply, which lets one test script several
  // answers for an endpoint in turn.
  void route(const std::string& key, std::function<ScriptedResponse(const RecordedRequest&)> handler) {
    std::lock_guard lock(mutex);
    handlers[key] = std::move(handler);
  }
  void route(const std::string& key, ScriptedResponse response) {
    // The response is captured by value, so the route gives the same answer to every request until
    // it is replaced.
    route(key, [response](const RecordedRequest&) { return response; });
  }
  static ScriptedResponse ok(std::string body) { return ScriptedResponse::text(200, "OK", std::move(body)); }

  // Runs the loop until the future is done, then returns the AccountApiException it holds. Another
  // exception type escapes and fails the test.
  template <typename T>
  AccountApiException failureOf(Future<T> future) {
    loop.runUntil([&] { return future.isDone(); });
    try {
      future.get();
    } catch (const AccountApiException& error) {
      return error;
    }
    // ADD_FAILURE does not stop the test, so a placeholder error is still needed as the return
    // value.
    ADD_FAILURE() << "expected an AccountApiException";
    return AccountApiException(Kind::transport, "none");
  }
  // Matches by prefix, in the order of server.requests(). "/v1/devices" would also match
  // "/v1/devices/register", so listing checks pass "/v1/devices?" instead.
  std::vector<RecordedRequest> requestsTo(const std::string& prefix) const {
    std::vector<RecordedRequest> matching;
    for (auto& request : server.requests()) {
      if (request.target.rfind(prefix, 0) == 0) matching.push_back(request);
    }
    return matching;
  }

  // Declared first and so destroyed last, after the client and the server.
  AsioLoop loop;
  HttpsTestServer server{HttpsTestServer::Mode::tls};
  std::optional<session::DeviceIdentity> identity;
  // Optional because it is built in the constructor body, once the server's CA and origin are
  // known.
  std::optional<AccountApiClient> client;
  std::vector<bool> tokenRequests;
  // Guards handlers, which route() writes and answer() reads.
  std::mutex mutex;
  std::map<std::string, std::function<ScriptedResponse(const RecordedRequest&)>> handlers;
  std::atomic<int> rejected{0};
};

// Calls each of the twelve endpoints once against a well-formed answer. The closing checks on
// rejected, the request count and the token log cover all the calls together, so adding a call
// here means updating them.
TEST_F(AccountApiClientHttpsTest, EveryEndpointIsSignedAndAnswered) {
  const std::string deviceId = "device-0001";
  std::string fingerprint = loop.runUntilComplete(deviceEnrollmentFingerprint(identity->publicKey()));
  // An unfinished JSON fragment that stops inside the status string. Each route completes it:
  // appending approved"} closes the string and the enrollment object. The fingerprint is computed
  // from the same identity that signs the requests.
  const std::string enrollment = R"({"enrollmentId":"123e4567-e89b-42d3-a456-426614174000","publicKeyFingerprint":")" +
                                 fingerprint + R"(","displayName":"Ada's Mac","expiresAtMs":5000,"status":")";
  route("POST /v1/account/bootstrap",
        ok(R"({"account":{"accountId":"acct","status":"active","createdAtMs":1,"email":"a@b.co","emailVerified":true}})"));
  route("POST /v1/devices/register", ScriptedResponse::text(201, "Created", R"({"device":)" + deviceJson(deviceId) + "}"));
  route("GET /v1/devices", ok(R"({"devices":[)" + deviceJson(deviceId) + R"(],"nextCursor":null})"));
  route("DELETE /v1/devices/other-device", ok(R"({"device":)" + deviceJson("other-device", "revoked", false) + "}"));
  route("POST /v1/devices/device-0001/sign-out",
        ok(R"({"device":)" + deviceJson(deviceId, "revoked", false) + R"(,"signedOut":true})"));
  route("PUT /v1/devices/device-0001/remote-access", ok(R"({"device":)" + deviceJson(deviceId) + "}"));
  route("GET /v1/account/deletion-status",
        ok(R"({"deletion":{"businessDeletionComplete":false,"identityDeletionStatus":"pending"}})"));
  route("DELETE /v1/account", ok(R"({"account":{"accountId":"acct","status":"deleting","deletedAtMs":5,)"
                                 R"("deletionComplete":false,"identityDeletionQueued":true}})"));
  // The creation answer is the one that also carries the code, which the test later compares with
  // kToken.
  route("POST /v1/device-enrollments", ScriptedResponse::text(201, "Created", R"({"enrollment":)" + enrollment +
                                                                                 R"(pending","code":")" + kToken +
                                                                                 R"("},"serverTimeMs":1000})"));
  route("POST /v1/device-enrollments/" + kToken + "/status", ok(R"({"enrollment":)" + enrollment + R"(approved"},"serverTimeMs":1})"));
  route("POST /v1/device-enrollments/" + kToken + "/cancel", ok(R"({"enrollment":)" + enrollment + R"(cancelled"},"serverTimeMs":1})"));
  const long long t = account::testing::kServerTime;
  route("POST /v1/device-enrollments/" + kToken + "/redeem",
        ok(account::testing::envelopeText(account::testing::sessionObject("s", "a", "r", "user-1", t, 900, 0))));

  EXPECT_EQ(loop.runUntilComplete(client->bootstrapAccount()).accountId, "acct");
  // Padded on purpose: the name has to be normalized before it is sent, so the recorded body holds
  // "Ada's Mac" with single inner spaces and no outer ones.
  EXPECT_EQ(loop.runUntilComplete(client->registerDevice(deviceId, "  Ada's   Mac ", *identity)).deviceId, deviceId);
  const Value registered = parseJson(requestsTo("/v1/devices/register").at(0).body);
  EXPECT_EQ(registered.asMap().get("displayName"), Value("Ada's Mac"));
  EXPECT_EQ(loop.runUntilComplete(client->listDevices()).size(), 1u);
  // The first page is asked for with a limit but no cursor parameter at all.
  EXPECT_EQ(requestsTo("/v1/devices?").at(0).target, "/v1/devices?limit=50");
  loop.runUntilComplete(client->revokeDevice(*identity, deviceId, "other-device"));
  loop.runUntilComplete(client->signOutCurrentDevice(deviceId, *identity));
  EXPECT_TRUE(loop.runUntilComplete(client->setHostRemoteAccess(true, false, deviceId, *identity)).remoteEnabled);
  loop.runUntilComplete(client->getAccountDeletionStatus(*identity, deviceId));
  // Deletion status is requested with the device signature alone; no bearer token may be sent.
  EXPECT_TRUE(account::testing::headerOf(requestsTo("/v1/account/deletion-status").at(0), "authorization") ==
              std::nullopt);
  EXPECT_TRUE(loop.runUntilComplete(client->deleteAccount(*identity, deviceId)).identityDeletionQueued);
  EXPECT_EQ(loop.runUntilComplete(client->createDeviceEnrollment(kToken, deviceId, "Ada's Mac", *identity, kSecret,
                                                                 kRequestId))
                .code,
            kToken);
  EXPECT_EQ(loop.runUntilComplete(client->deviceEnrollmentStatus(kToken, deviceId, *identity)).status,
            DeviceEnrollmentStatus::approved);
  loop.runUntilComplete(client->cancelDeviceEnrollment(kToken, deviceId, *identity));
  EXPECT_EQ(loop.runUntilComplete(client->redeemDeviceEnrollment(kToken, deviceId, *identity, kSecret, kRequestId))
                .sessionId,
            "s");
  // Zero means every request had a well-formed id and that every device signature present was
  // valid.
  EXPECT_EQ(rejected, 0);
  EXPECT_EQ(server.requests().size(), 12u);
  // Seven lookups for twelve requests, so at least five were sent without asking for a token. The
  // order counts too: the sixth entry is the false passed to setHostRemoteAccess.
  EXPECT_EQ(tokenRequests, (std::vector<bool>{false, false, true, false, true, false, false}));
}

// Goes from refused statuses to broken bodies, then to a redirect, and last to answers that are
// well formed but do not confirm what was asked.
TEST_F(AccountApiClientHttpsTest, RefusalsUnexpectedStatusesAndRedirects) {
  // With an empty body, the HTTP reason phrase becomes the error message.
  route("POST /v1/account/bootstrap", ScriptedResponse::text(409, "Conflict", ""));
  auto error = failureOf(client->bootstrapAccount());
  EXPECT_EQ(error.toString(), "AccountApiException(server, status=409): Conflict");
  // A JSON error body takes precedence over the reason phrase: the message is "Device revoked",
  // not "Forbidden", and the code is kept.
  route("POST /v1/account/bootstrap",
        ScriptedResponse::text(403, "Forbidden", R"({"error":"Device revoked","code":"device_revoked"})"));
  EXPECT_EQ(failureOf(client->bootstrapAccount()).toString(),
            "AccountApiException(server, status=403, code=device_revoked): Device revoked");
  // Nothing usable is left here: the reason and error texts are empty and the code is a number.
  // The message falls back to a fixed text and the code is dropped.
  route("POST /v1/account/bootstrap", ScriptedResponse::text(409, "", R"({"error":"","code":7})"));
  EXPECT_EQ(failureOf(client->bootstrapAccount()).toString(),
            "AccountApiException(server, status=409): Account API request was rejected");
  // A 2xx status is not enough. Bootstrap expects exactly 200, so 201 gives unexpectedStatus
  // rather than server.
  route("POST /v1/account/bootstrap", ScriptedResponse::text(201, "Created", "{}"));
  EXPECT_EQ(failureOf(client->bootstrapAccount()).toString(),
            "AccountApiException(unexpectedStatus, status=201): Account API returned 201; expected 200");
  route("POST /v1/account/bootstrap", ok(""));
  EXPECT_EQ(failureOf(client->bootstrapAccount()).error(), "Account API response is empty");
  // Valid JSON, but a list where an object is required; the top level is reported under the field
  // name "response".
  route("POST /v1/account/bootstrap", ok("[]"));
  EXPECT_EQ(failureOf(client->bootstrapAccount()).error(), "Account API response field response is invalid");
  // Unknown keys are refused, not ignored. The message is the one requireExactFields throws, which
  // names no field.
  route("POST /v1/account/bootstrap", ok(R"({"account":{},"extra":1})"));
  EXPECT_EQ(failureOf(client->bootstrapAccount()).error(), "Account API response has an unexpected shape");

  // The redirect points back to this same server, so following it would show up as a second
  // recorded request.
  ScriptedResponse redirect = ScriptedResponse::text(302, "Found", "");
  redirect.headers.push_back({"Location", server.localhostOrigin() + "/v1/devices"});
  route("POST /v1/account/bootstrap", redirect);
  const std::size_t before = server.requests().size();
  error = failureOf(client->bootstrapAccount());
  EXPECT_EQ(error.kind(), Kind::server);
  EXPECT_EQ(error.status(), 302);
  EXPECT_EQ(server.requests().size(), before + 1) << "the redirect is not followed";

  // The answer is a valid device, but remoteEnabled is false although true was asked for. The
  // client has to compare the two and not take status 200 as success.
  route("PUT /v1/devices/device-0001/remote-access", ok(R"({"device":)" + deviceJson("device-0001", "trusted", false) + "}"));
  EXPECT_EQ(failureOf(client->setHostRemoteAccess(true, true, "device-0001", *identity)).error(),
            "Account API remote access response does not match");
  // The forceRefresh argument reaches the token provider unchanged.
  EXPECT_EQ(tokenRequests.back(), true);

  // Only a "signedOut" of exactly true confirms a device sign-out.
  for (const std::string signedOut : {"false", "\"true\"", "1", "null"}) {
    route("POST /v1/devices/device-0001/sign-out",
          ok(R"({"device":)" + deviceJson("device-0001", "revoked", false) + R"(,"signedOut":)" + signedOut + "}"));
    EXPECT_EQ(failureOf(client->signOutCurrentDevice("device-0001", *identity)).error(),
              "Account API did not confirm device sign-out")
        << signedOut;
  }
}

// Checks both sides of the limit: 65536 bytes pass and 65537 fail, however the length is
// announced.
TEST_F(AccountApiClientHttpsTest, AnswersAreCappedAtSixtyFourKibibytes) {
  auto padded = [](std::size_t size) {
    const std::string head = R"({"device":)" + deviceJson("device-0001") + "}";
    // Puts spaces before the closing brace, so the JSON stays valid at an exact size: for a head
    // of n bytes, (n - 1) + (size - n) + 1 = size. The size must be at least n, or the subtraction
    // wraps around.
    return head.substr(0, head.size() - 1) + std::string(size - head.size(), ' ') + "}";
  };
  route("PUT /v1/devices/device-0001/remote-access", ok(padded(65536)));
  loop.runUntilComplete(client->setHostRemoteAccess(true, false, "device-0001", *identity));
  // Variant 0 announces its length, variant 1 leaves Content-Length out, and variant 2 is chunked
  // in 4096-byte pieces. The last two can be caught only by counting the bytes that arrive.
  for (int variant = 0; variant < 3; ++variant) {
    ScriptedResponse large = ok(padded(65537));
    large.omitContentLength = variant == 1;
    large.chunked = variant == 2;
    large.pieceSize = variant == 2 ? 4096 : 0;
    route("PUT /v1/devices/device-0001/remote-access", large);
    const auto error = failureOf(client->setHostRemoteAccess(true, false, "device-0001", *identity));
    EXPECT_EQ(error.toString(), "AccountApiException(responseTooLarge): Account API response exceeds 64 KiB")
        << variant;
  }
}

TEST_F(AccountApiClientHttpsTest, DeviceListingPagination) {
  // Builds one page with ids counted up from device-1000 plus start. An empty next becomes a JSON
  // null cursor, which ends the listing.
  auto page = [](int count, const std::string& next, int start = 0) {
    std::string devices;
    for (int i = 0; i < count; ++i) {
      devices += (i ? "," : "") + deviceJson("device-" + std::to_string(1000 + start + i));
    }
    return R"({"devices":[)" + devices + R"(],"nextCursor":)" + (next.empty() ? "null" : "\"" + next + "\"") + "}";
  };
  std::atomic<int> served{0};
  // Every answer offers a new cursor, so the repeated-cursor check cannot end the listing before
  // the page limit does. The lambda refers to locals of this test and must not be called after it.
  route("GET /v1/devices", [&](const RecordedRequest&) { return ok(page(1, "cursor-" + std::to_string(++served))); });
  EXPECT_EQ(failureOf(client->listDevices()).error(), "Account API pagination exceeds the page limit");
  EXPECT_EQ(served, 16) << "no 17th request";
  EXPECT_EQ(requestsTo("/v1/devices?").at(1).target, "/v1/devices?limit=50&cursor=cursor-1");

  // The second answer offers the cursor that was just used, which would otherwise loop over the
  // same page.
  route("GET /v1/devices", ok(page(1, "same")));
  EXPECT_EQ(failureOf(client->listDevices()).error(), "Account API pagination cursor repeated");
  // One device more than the 50 asked for in the query.
  route("GET /v1/devices", ok(page(51, "")));
  EXPECT_EQ(failureOf(client->listDevices()).error(), "Account API device page exceeds the requested limit");

  served = 0;
  // A page of 40 devices is about 7,550 bytes. Eight pages fit into 65536 bytes and the ninth does
  // not, so the shared budget ends the listing well before the 16-page limit. The start of n * 40
  // keeps the ids distinct.
  route("GET /v1/devices", [&](const RecordedRequest&) {
    const int n = ++served;
    return ok(page(40, "c" + std::to_string(n), n * 40));
  });
  const auto tooLarge = failureOf(client->listDevices());
  EXPECT_EQ(tooLarge.kind(), Kind::responseTooLarge) << "pages share one 64 KiB budget";
  EXPECT_LT(served, 16);

  served = 0;
  // Pages 1 and 2 carry cursors c1 and c2, page 3 carries null: three pages of two devices give
  // the six expected.
  route("GET /v1/devices", [&](const RecordedRequest&) {
    const int n = ++served;
    return ok(page(2, n < 3 ? "c" + std::to_string(n) : "", n * 2));
  });
  EXPECT_EQ(loop.runUntilComplete(client->listDevices()).size(), 6u);
}

TEST_F(AccountApiClientHttpsTest, ArgumentsAreCheckedBeforeAnyRequest) {
  // Returns the message of either argument exception, or "accepted" if the call succeeded. The
  // client call is evaluated before this lambda is entered, so the errors have to arrive through
  // the future rather than be thrown by the call itself.
  auto argumentError = [&](auto future) {
    loop.runUntil([&] { return future.isDone(); });
    try {
      future.get();
    } catch (const ArgumentError& error) {
      return error.message();
    } catch (const FormatException& error) {
      return error.message();
    }
    return std::string("accepted");
  };
  // Only spaces, so the normalized name is empty and falls below the minimum of one character.
  EXPECT_EQ(argumentError(client->registerDevice("device-0001", "   ", *identity)), "(displayName): Invalid display name");
  // "short" has 5 characters; a device ID needs at least 8.
  EXPECT_EQ(argumentError(client->revokeDevice(*identity, "device-0001", "short")), "(targetDeviceId): Invalid device ID");
  // kToken is given as both the code and the redeem secret.
  EXPECT_EQ(argumentError(client->createDeviceEnrollment(kToken, "device-0001", "Mac", *identity, kToken, kRequestId)),
            "Enrollment proofs must be independently generated");
  EXPECT_EQ(argumentError(client->deviceEnrollmentStatus("short", "device-0001", *identity)),
            "Invalid device enrollment proof");
  // The constructor accepts plain HTTP on a loopback host, but redeeming an enrollment is stricter
  // and requires HTTPS.
  AccountApiClient plain("http://127.0.0.1:1", [](bool) { return makeReadyFuture(std::string("t")); },
                         std::make_shared<IoAccountApiTransport>(platform::BeastHttpClient::create()));
  EXPECT_EQ(argumentError(plain.redeemDeviceEnrollment(kToken, "device-0001", *identity, kSecret, kRequestId)),
            "Computer enrollment requires an exact HTTPS origin");
  EXPECT_TRUE(server.requests().empty());

  // Respectively an octet above 255, so not a loopback address; plain HTTP to a remote host; and
  // user information in the address.
  for (const char* bad : {"http://127.0.0.256:80", "http://example.com", "https://user@example.com"}) {
    EXPECT_THROW(AccountApiClient(bad, {}, nullptr), ArgumentError) << bad;
  }
}

}  // namespace
}  // namespace orvane::account_api
