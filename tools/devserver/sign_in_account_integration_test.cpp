// The devserver's sign-in and account APIs driven by the project's own
// clients over HTTPS, and its refusals of badly signed requests.
#include <gtest/gtest.h>

#include "account/account_auth_exception.h"
#include "account/worker_account_auth.h"
#include "account_api/account_api_client.h"
#include "account_api/account_api_exception.h"
#include "core/base64.h"
#include "core/json.h"
#include "platform/account_support/fake/fake_secure_store.h"
#include "platform/crypto.h"
#include "platform/http_client.h"
#include "testing/devserver_fixture.h"

namespace orvane::devserver {
namespace {

using account::AccountAuthErrorCode;
using account::AccountAuthException;
using account_api::AccountApiClient;
using account_api::AccountApiException;

// Wraps the fixture's failureOf for the two kinds of client exception, and makes account clients
// that hold a fixed token.
class DevServerSignInTest : public testing::DevServerFixture {
 protected:
  template <typename T>
  AccountAuthException authFailure(Future<T> future) {
    // The exception handed over here carries the code unknown, which no test below expects, so it
    // cannot be mistaken for a refusal they look for.
    return failureOf(std::move(future),
                     AccountAuthException(AccountAuthErrorCode::unknown, account::AccountAuthOperation::initialize));
  }
  template <typename T>
  AccountApiException apiFailure(Future<T> future) {
    return failureOf(std::move(future), AccountApiException(account_api::AccountApiErrorKind::server, "none"));
  }
  std::shared_ptr<AccountApiClient> accountClient(const std::string& accessToken) {
    // The flag that asks for a fresh token is ignored: the client gets the same token each time,
    // so a test sees how the server answers that very token.
    return AccountApiClient::create(origin(), [accessToken](bool) { return makeReadyFuture(accessToken); });
  }
};

// Follows one session through a chain of refreshes, where each refresh token is spent once under
// one request id, and then tries the ways a session can end.
TEST_F(DevServerSignInTest, EmailCodeSignInRefreshWithRequestIdsAndSignOut) {
  const auto identity = newIdentity();
  auto client = signInClient(identity);
  const auto configuration = loop.runUntilComplete(client->getConfiguration());
  EXPECT_EQ(configuration.methods, account::AccountAuthMethodSet{account::AccountAuthMethod::emailOtp});

  const auto first = signIn("ada@example.com", identity);
  EXPECT_EQ(first.user.email, "ada@example.com");

  const auto refreshed = loop.runUntilComplete(client->refreshSession(first.refreshToken, "refresh-request-1"));
  EXPECT_NE(refreshed.accessToken, first.accessToken);
  // A refresh replaces the tokens but stays in the same session.
  EXPECT_EQ(refreshed.sessionId, first.sessionId);
  // A retry of the same refresh (its answer was lost) gets the same tokens.
  const auto retried = loop.runUntilComplete(client->refreshSession(first.refreshToken, "refresh-request-1"));
  EXPECT_EQ(retried.accessToken, refreshed.accessToken);
  EXPECT_EQ(retried.refreshToken, refreshed.refreshToken);

  // Spends the second refresh token properly, so that the next use of it can be told from a retry
  // by its request id alone.
  const auto next = loop.runUntilComplete(client->refreshSession(refreshed.refreshToken, "refresh-request-2"));
  // Reusing a spent token under another request id is a replay: it ends the session.
  const auto replay = authFailure(client->refreshSession(refreshed.refreshToken, "refresh-request-3"));
  EXPECT_EQ(replay.code(), AccountAuthErrorCode::sessionExpired);
  EXPECT_EQ(replay.sourceCode(), "auth_refresh_replayed");
  // The token from the last good refresh was not spent, yet it is refused too: the replay ended
  // the session and not just the reused token.
  EXPECT_EQ(authFailure(client->refreshSession(next.refreshToken, "refresh-request-4")).code(),
            AccountAuthErrorCode::sessionExpired);

  // Sign-out ends the session; signing out again still succeeds.
  const auto second = signIn("ada@example.com", identity);
  loop.runUntilComplete(client->deleteSession(second.accessToken));
  loop.runUntilComplete(client->deleteSession(second.accessToken));
  EXPECT_EQ(authFailure(client->refreshSession(second.refreshToken, "refresh-request-5")).code(),
            AccountAuthErrorCode::sessionExpired);
  // A refresh signed by another device is refused as such.
  const auto third = signIn("ada@example.com", identity);
  // The refresh token is valid and unspent here; the signing key is the one thing that is wrong,
  // so the refusal must come from the device check.
  const auto foreign = authFailure(signInClient(newIdentity())->refreshSession(third.refreshToken, "refresh-request-6"));
  EXPECT_EQ(foreign.sourceCode(), "auth_session_device_mismatch");
}

// Runs the same sign-in through WorkerAccountAuth, which keeps the tokens itself, with a fake
// secure store in place of the system's and real HTTP to the devserver.
TEST_F(DevServerSignInTest, TheAuthenticatorSignsInRefreshesAndSignsOut) {
  const auto identity = newIdentity();
  auto keychain = std::make_shared<platform::FakeSecureStore>();
  auto auth = account::WorkerAccountAuth::create(
      account::WorkerAuthConfiguration(origin()), {}, signerFor(identity), keychain,
      std::make_shared<account::IoWorkerAuthHttpTransport>(platform::BeastHttpClient::create()));
  loop.runUntilComplete(auth->initialize());
  // The store starts out empty, so initialize has no user to restore.
  EXPECT_FALSE(auth->currentState().user.has_value());

  const auto challenge = loop.runUntilComplete(
      auth->requestEmailOtp("gil@example.com", std::nullopt, account::AccountAuthPurpose::signIn));
  const auto signedIn = loop.runUntilComplete(auth->verifyEmailOtp(challenge.challengeId, *codeFor("gil@example.com")));
  EXPECT_EQ(auth->currentState().user->uid, signedIn.user.uid);

  const std::string first = loop.runUntilComplete(auth->getAccessToken(false));
  // Passing true forces a refresh, so the token must differ from the one just handed out.
  const std::string refreshed = loop.runUntilComplete(auth->getAccessToken(true));
  EXPECT_NE(first, refreshed);
  // Here the account client asks the authenticator for its token, flag included, unlike
  // accountClient with its fixed one.
  auto client = AccountApiClient::create(origin(), [auth](bool force) { return auth->getAccessToken(force); });
  EXPECT_EQ(loop.runUntilComplete(client->bootstrapAccount()).accountId, signedIn.user.uid);

  loop.runUntilComplete(auth->signOut());
  EXPECT_FALSE(auth->currentState().user.has_value());
  // Uses the access token taken before the sign-out. Its refusal shows that the session ended on
  // the server, and not merely in the authenticator's state.
  EXPECT_EQ(apiFailure(accountClient(refreshed)->bootstrapAccount()).code(), "session_expired");
  client->close();
}

// One challenge passes through a wrong code, a foreign device, its proper use and a second use.
// The order matters, because the proper use spends it.
TEST_F(DevServerSignInTest, SignInRefusalsNameTheirReason) {
  const auto identity = newIdentity();
  auto client = signInClient(identity);
  const auto challenge = loop.runUntilComplete(client->createEmailChallenge(
      std::nullopt, "bob@example.com", std::nullopt, account::AccountAuthPurpose::signIn,
      account::newWorkerAuthRequestId()));
  const std::string code = *codeFor("bob@example.com");
  // Picks a code that is sure to be wrong: 000000, unless that happens to be the real one, then
  // 111111.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  const auto invalid = authFailure(client->verifyEmailChallenge(std::nullopt, challenge.challenge.challengeId, wrong));
  EXPECT_EQ(invalid.code(), AccountAuthErrorCode::invalidCode);
  EXPECT_EQ(invalid.sourceCode(), "auth_code_invalid");

  // A second code for the same device and address, asked for right after the first, is held back.
  EXPECT_EQ(authFailure(client->createEmailChallenge(std::nullopt, "bob@example.com", std::nullopt,
                                                     account::AccountAuthPurpose::signIn,
                                                     account::newWorkerAuthRequestId()))
                .code(),
            AccountAuthErrorCode::rateLimited);

  // Another device cannot use the challenge.
  auto stranger = signInClient(newIdentity());
  // The stranger sends the right code, so the refusal rests on the device alone.
  EXPECT_EQ(authFailure(stranger->verifyEmailChallenge(std::nullopt, challenge.challenge.challengeId, code)).code(),
            AccountAuthErrorCode::challengeExpired);

  // Still succeeds after the wrong code and the stranger's attempt: neither of them used up the
  // challenge.
  loop.runUntilComplete(client->verifyEmailChallenge(std::nullopt, challenge.challenge.challengeId, code));
  // The same code from the same device again: a challenge is good for one sign-in.
  EXPECT_EQ(authFailure(client->verifyEmailChallenge(std::nullopt, challenge.challenge.challengeId, code)).code(),
            AccountAuthErrorCode::challengeExpired);

  // The devserver offers email codes alone, as getConfiguration shows in the first test, so a
  // provider challenge is not allowed.
  const auto provider = authFailure(client->createProviderChallenge(
      std::nullopt, std::nullopt, account::AccountAuthMethod::google, account::AccountAuthPurpose::signIn,
      account::newWorkerAuthRequestId(), std::nullopt));
  EXPECT_EQ(provider.code(), AccountAuthErrorCode::operationNotAllowed);
}

TEST_F(DevServerSignInTest, CodesSentToOneAddressAreBoundedEachHour) {
  // Starts the devserver with a limit of three codes an hour for an address, low enough to reach
  // in a short loop.
  start(":memory:", 0, std::nullopt, [](DevServerOptions& options) { options.emailCodesPerAddressHour = 3; });
  // Each challenge from a device of its own, which the pause between one
  // device's codes does not hold back.
  std::vector<std::shared_ptr<account::WorkerAuthApiClient>> clients;
  const auto challenge = [&](const std::string& email) {
    // The vector keeps each client alive while the future it returned is still running.
    clients.push_back(signInClient(newIdentity()));
    return clients.back()->createEmailChallenge(std::nullopt, email, std::nullopt,
                                                account::AccountAuthPurpose::signIn,
                                                account::newWorkerAuthRequestId());
  };
  for (int i = 0; i < 3; ++i) loop.runUntilComplete(challenge("carol@example.com"));
  // The fourth request writes the address with a capital C and is still refused, so the count does
  // not depend on the case of the letters.
  const auto limited = authFailure(challenge("Carol@example.com"));
  EXPECT_EQ(limited.code(), AccountAuthErrorCode::rateLimited);
  // A device asking again too soon gets rateLimited as well, so the source code is checked to name
  // the limit on the address.
  EXPECT_EQ(limited.sourceCode(), "auth_email_rate_limited");
  // Other addresses keep their own count.
  loop.runUntilComplete(challenge("dave@example.com"));
}

// Takes a host device from registration over revocation to the deletion of its account. The later
// steps rely on the device already being signed out.
TEST_F(DevServerSignInTest, HostDeviceLifecycleAndAccountDeletion) {
  const auto identity = newIdentity();
  const auto session = signIn("cleo@example.com", identity);
  auto client = accountClient(session.accessToken);
  const auto account = loop.runUntilComplete(client->bootstrapAccount());
  EXPECT_EQ(account.accountId, session.user.uid);
  EXPECT_EQ(account.email, "cleo@example.com");

  const std::string deviceId = "host-device-0001";
  const auto device = loop.runUntilComplete(client->registerDevice(deviceId, "  Cleo's   desk ", identity));
  // Spaces at the ends are dropped and a run of spaces inside becomes one.
  EXPECT_EQ(device.displayName, "Cleo's desk");
  EXPECT_EQ(device.trustState, account_api::AccountDeviceTrustState::trusted);
  EXPECT_EQ(loop.runUntilComplete(client->listDevices()).size(), 1u);
  EXPECT_TRUE(loop.runUntilComplete(client->setHostRemoteAccess(true, false, deviceId, identity)).remoteEnabled);

  // Another device's key cannot act for this device.
  const auto stranger = newIdentity();
  // The bearer token is the right one; the request is refused for the key that signed it.
  EXPECT_EQ(apiFailure(client->setHostRemoteAccess(false, false, deviceId, stranger)).status(), 401);

  const auto signedOut = loop.runUntilComplete(client->signOutCurrentDevice(deviceId, identity));
  EXPECT_EQ(signedOut.trustState, account_api::AccountDeviceTrustState::revoked);
  // Signing the device out again succeeds and returns an equal record, so a client may repeat the
  // call when an answer was lost.
  EXPECT_EQ(loop.runUntilComplete(client->signOutCurrentDevice(deviceId, identity)), signedOut);

  // The revoked device can still ask about the deletion and, below, carry it out.
  const auto pending = loop.runUntilComplete(client->getAccountDeletionStatus(identity, deviceId));
  EXPECT_FALSE(pending.businessDeletionComplete);
  const auto deleted = loop.runUntilComplete(client->deleteAccount(identity, deviceId));
  EXPECT_EQ(deleted.accountId, account.accountId);
  // The status is still answered after the deletion, so the client can learn that it is complete,
  // while bootstrapAccount is refused with "account_disabled".
  const auto status = loop.runUntilComplete(client->getAccountDeletionStatus(identity, deviceId));
  EXPECT_TRUE(status.businessDeletionComplete);
  EXPECT_EQ(apiFailure(client->bootstrapAccount()).code(), "account_disabled");
}

TEST_F(DevServerSignInTest, DevicePagesFollowTheirCursor) {
  const auto session = signIn("dan@example.com", newIdentity());
  auto client = accountClient(session.accessToken);
  // Each device registers with its own key under its own session.
  for (int i = 0; i < 3; ++i) {
    const auto identity = newIdentity();
    const auto own = signIn("dan@example.com", identity);
    auto ownClient = accountClient(own.accessToken);
    loop.runUntilComplete(ownClient->registerDevice("dan-host-000" + std::to_string(i), "Host " + std::to_string(i),
                                                    identity));
  }
  // The session that lists the devices registered none itself, so the three from the loop are all
  // there is.
  EXPECT_EQ(loop.runUntilComplete(client->listDevices()).size(), 3u);
}

// A Mac without a session creates an enrollment, the owner approves it from the phone, and the Mac
// redeems it for a session of the owner's account. Code and secret do separate work: the code
// names the enrollment, the secret is needed to redeem it.
TEST_F(DevServerSignInTest, MacEnrollmentApprovedFromThePhone) {
  const auto owner = signIn("fay@example.com", newIdentity());
  const auto mac = newIdentity();
  const std::string macId = "enrolled-mac-01";
  // The Mac has no access token yet; the enrollment calls work although this text is none.
  auto client = accountClient("unused");
  const auto token = [] { return base64UrlEncode(platform::secureRandomBytes(32)); };
  const std::string code = token();
  const std::string secret = token();
  const auto created = loop.runUntilComplete(
      client->createDeviceEnrollment(code, macId, "Fay's  Mac", mac, secret, token()));
  EXPECT_EQ(created.status, account_api::DeviceEnrollmentStatus::pending);
  EXPECT_EQ(created.displayName, "Fay's Mac");
  // Not approved yet: nothing to redeem.
  EXPECT_EQ(apiFailure(client->redeemDeviceEnrollment(code, macId, mac, secret, token())).code(),
            "enrollment_not_approved");

  auto http = platform::BeastHttpClient::create();
  // The approval belongs to the phone's API, so it is sent by hand with the owner's bearer token
  // and no device signature.
  platform::HttpRequest approve{"POST", origin() + "/v1/phone/enrollments/" + code + "/approve",
                                {{"authorization", "Bearer " + owner.accessToken}}, "{}"};
  EXPECT_EQ(loop.runUntilComplete(http->send(approve))->statusCode(), 200);
  http->close();

  EXPECT_EQ(loop.runUntilComplete(client->deviceEnrollmentStatus(code, macId, mac)).status,
            account_api::DeviceEnrollmentStatus::approved);
  // A fresh random secret in place of the one given at creation. The redemption after it succeeds,
  // so a wrong secret does not spend the enrollment.
  EXPECT_EQ(apiFailure(client->redeemDeviceEnrollment(code, macId, mac, token(), token())).code(),
            "enrollment_secret_invalid");
  const auto session = loop.runUntilComplete(client->redeemDeviceEnrollment(code, macId, mac, secret, token()));
  EXPECT_EQ(session.user.uid, owner.user.uid);
  // A session that came from an enrollment reports 0 here.
  EXPECT_EQ(session.authenticatedAt, 0);
  auto enrolled = accountClient(session.accessToken);
  // The Mac is listed without a registerDevice call: the enrollment itself made it a device of the
  // account.
  EXPECT_EQ(loop.runUntilComplete(enrolled->listDevices()).at(0).deviceId, macId);

  const std::string other = token();
  loop.runUntilComplete(client->createDeviceEnrollment(other, "enrolled-mac-02", "Other", newIdentity(), token(),
                                                       token()));
  const auto stranger = newIdentity();
  // The enrollment exists, but to a key other than the one that created it the answer is that
  // there is none.
  EXPECT_EQ(apiFailure(client->cancelDeviceEnrollment(other, "enrolled-mac-02", stranger)).code(),
            "enrollment_not_found");
}

// Requests sent by hand, to reach what the clients never send.
class DevServerRefusalTest : public testing::DevServerFixture {
 protected:
  // The code is empty when the answer has no text under "code", as a success may not.
  struct Answer {
    int status;
    std::string code;
  };
  // A null signature or an empty optional leaves its headers out, so each test decides which proof
  // is absent. The body goes out exactly as given, even when the signature was made for another.
  Answer send(const std::string& method, const std::string& path, const std::string& body,
              const session::SignedHttpRequest* signature, std::optional<std::string> bearer = std::nullopt,
              std::optional<std::string> device = std::nullopt) {
    platform::HttpRequest request{method, origin() + path, {}, body};
    if (signature) {
      for (auto& [name, value] : signature->headers()) request.headers.push_back({name, value});
    }
    if (bearer) request.headers.push_back({"authorization", "Bearer " + *bearer});
    if (device) request.headers.push_back({"x-pellidor-device", *device});
    const auto response = loop.runUntilComplete(http->send(request));
    const Bytes bytes = loop.runUntilComplete(response->readBody(65536));
    const Value parsed = parseJson(std::string(bytes.begin(), bytes.end()));
    const std::string* code = parsed.asMap().get("code").ifString();
    return Answer{response->statusCode(), code ? *code : std::string()};
  }
  std::shared_ptr<platform::BeastHttpClient> http = platform::BeastHttpClient::create();
};

// Sends variants of one refresh request, each with a single defect, and checks which refusal comes
// first. The refresh token is unknown on purpose: "auth_refresh_invalid" then means that the
// signature was accepted.
TEST_F(DevServerRefusalTest, SignedRequestsAreCheckedStrictly) {
  const auto identity = newIdentity();
  const std::string path = "/v1/auth/session/refresh";
  const std::string body = R"({"refreshToken":"unknown","requestId":"request-1","devicePublicKey":")" +
                           identity.publicKey() + "\"}";
  const auto now = nowMs();
  // Nonces are given by hand, a different one for each signature, so that a replay happens only
  // where the table wants it.
  const auto good = identity.signHttpRequestWith(body, "POST", path, now, "AAAAAAAAAAAAAAAAAAAAAA");
  // Ten minutes to either side of now is outside the accepted window, in the past and in the
  // future alike.
  const auto stale = identity.signHttpRequestWith(body, "POST", path, now - 10 * 60 * 1000, "BBBBBBBBBBBBBBBBBBBBBB");
  const auto future = identity.signHttpRequestWith(body, "POST", path, now + 10 * 60 * 1000, "CCCCCCCCCCCCCCCCCCCCCC");
  const auto otherPath = identity.signHttpRequestWith(body, "POST", "/v1/auth/session", now, "DDDDDDDDDDDDDDDDDDDDDD");
  // Signed with one key but sent under the public key of another, so the signature cannot verify.
  auto foreign = identity.signHttpRequestWith(body, "POST", path, now, "EEEEEEEEEEEEEEEEEEEEEE");
  foreign.publicKey = newIdentity().publicKey();
  // A copy of the good signature with its last character removed; it keeps the nonce of the good
  // one.
  auto truncated = good;
  truncated.signature.pop_back();

  struct Case {
    const char* name;
    const session::SignedHttpRequest* signature;
    std::string body;
    int status;
    std::string code;
  };
  // The order of the rows matters. The short signature and the changed body share the good
  // signature's nonce, yet the good one is still accepted after them, so a failed signature does
  // not use up its nonce. The last two rows are the same request: the first is refused for its
  // token but has spent the nonce, so the second is a replay. The changed body adds one space,
  // which leaves the JSON equal but not the signed bytes.
  const Case cases[] = {
      {"unsigned", nullptr, body, 401, "signature_missing"},
      {"short signature", &truncated, body, 401, "signature_malformed"},
      {"stale timestamp", &stale, body, 401, "device_signature_expired"},
      {"future timestamp", &future, body, 401, "device_signature_expired"},
      {"signed for another path", &otherPath, body, 401, "device_signature_invalid"},
      {"another key", &foreign, body, 401, "device_signature_invalid"},
      {"body changed", &good, body + " ", 401, "device_signature_invalid"},
      {"well signed, unknown token", &good, body, 401, "auth_refresh_invalid"},
      {"nonce used again", &good, body, 401, "request_replayed"},
  };
  for (const auto& c : cases) {
    const Answer answer = send("POST", path, c.body, c.signature);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.code, c.code) << c.name;
  }
}

// Tells a token that is unknown from one that is absent, then checks that a valid one is tied to
// the key it was signed in with.
TEST_F(DevServerRefusalTest, BearerTokensAreChecked) {
  const auto identity = newIdentity();
  const auto session = signIn("eve@example.com", identity);
  EXPECT_EQ(send("POST", "/v1/account/bootstrap", "{}", nullptr, "not-a-token").code, "session_expired");
  EXPECT_EQ(send("POST", "/v1/account/bootstrap", "{}", nullptr).code, "bearer_missing");
  EXPECT_EQ(send("POST", "/v1/account/bootstrap", "{}", nullptr, session.accessToken).status, 200);
  // A session signed in with one key cannot register another key's device.
  const auto other = newIdentity();
  const std::string body = R"({"deviceId":"eve-host-01","devicePublicKey":")" + other.publicKey() +
                           R"(","role":"host","displayName":"Eve","platform":"macos"})";
  // The other key signs its own registration correctly, so signature and body agree; what does not
  // fit is the session, which belongs to the first key.
  const auto signature = loop.runUntilComplete(other.signHttpRequest(body, "POST", "/v1/devices/register"));
  EXPECT_EQ(send("POST", "/v1/devices/register", body, &signature, session.accessToken, "eve-host-01").code,
            "auth_session_device_mismatch");
}

}  // namespace
}  // namespace orvane::devserver
