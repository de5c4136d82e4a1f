// What the gate tests share: a signed-in authenticator over the fake sign-in
// server, the fake account API behind real provisioners, an identity store
// and saga stores over fake keychain and preferences, and a stand-in host
// screen that keeps the last session it was given.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/testing/fake_sign_in_server.h"
#include "account/testing/session_testing.h"
#include "account/worker_account_auth.h"
#include "account/testing/worker_auth_testing.h"
#include "account_api/fake/fake_account_api.h"
#include "account_ui/gates/account_device_gate.h"
#include "account_ui/sagas/saga_codec.h"
#include "core/async/fake/fake_loop.h"
#include "core/json.h"
#include "platform/account_support/fake/fake_preferences.h"
#include "platform/account_support/fake/fake_secure_store.h"
#include "ui/testing/tester.h"
#include "ui/widgets/text.h"

namespace orvane::account_ui::testing {

using account_api::fake::FakeAccountApi;
using account_api::fake::FakeAnswer;

// The same address as the fixture's sign-in configuration below, so the gate and the authenticator
// point at one server unless a test passes another to gateProps.
inline const std::string kOrigin = "https://api.example.com";

// A keyring failure that a screen names: its code and the Secret Service's
// error, and what the screen then says.
struct KeyringFailureCase {
  const char* code;
  std::string serviceError;
  std::string text;
};
inline const std::string kKeyringUnavailableText =
    "Your keyring could not be opened. Orvane keeps your sign-in there: start your desktop's keyring (Secret "
    "Service), then try again. Where there is no keyring, start Orvane with ORVANE_SECRET_STORE=file.";
inline const std::string kKeyringLockedText = "Your keyring is locked. Unlock it when your desktop asks, then try again.";

// The path segment after the prefix ("/v1/devices/<id>/sign-out").
inline std::string deviceIdInPath(const account_api::AccountApiTransportRequest& request) {
  const std::string marker = "/v1/devices/";
  const auto start = request.address.find(marker) + marker.size();
  return request.address.substr(start, request.address.find('/', start) - start);
}

// A test first calls signIn or initializeSignedOut, since the constructor makes the authenticator
// without initializing it, and then shows the gate with pumpGate. The gate works on the fakes held
// here, so a test arranges answers through them before or after pumping and reads the results back
// from the stores and the recording fields.
class GateFixture : public ::testing::Test {
 protected:
  // The members with initializers below already exist when this body runs, so routes can be set on
  // the fakes at once. Only the authenticator is made here.
  GateFixture() {
    api->route("POST /v1/account/bootstrap",
               FakeAccountApi::answer(200, ValueMap{{"account", account_api::fake::accountObject()}}));
    // Echoes the device id from the request body, so the registered device matches the identity
    // that asked for it. A registration without a body breaks this handler, which reads the body
    // unchecked.
    api->route("POST /v1/devices/register", [](const account_api::AccountApiTransportRequest& request) {
      const std::string id = parseJson(*request.body).asMap().get("deviceId").asString();
      return makeReadyFuture(FakeAnswer{201, toJson(Value(ValueMap{{"device", account_api::fake::deviceObject(id)}}))});
    });
    server->route("DELETE /v1/auth/session", FakeSignInServer::answer(204, ""));
    auth = account::WorkerAccountAuth::create(configuration, {}, signer, authKeychain, server);
  }
  // Requests still held by the fakes are let go before the loop runs, so that work waiting on them
  // can end while the members it uses still exist. Members are destroyed only after this body.
  ~GateFixture() override {
    server->hung.clear();
    api->releaseHung();
    authKeychain->releaseHung();
    identityKeychain->releaseHung();
    loop.runUntilIdle();
  }

  using FakeSignInServer = account::testing::FakeSignInServer;

  // Signs in by restoring a session, not by going through a sign-in screen: a session record is
  // put in the keychain, the refresh route is set, and initialize then has to end with a user. The
  // seed and the route must come before initialize, which reads them.
  void signIn(const std::string& uid = "user-1") {
    // The temporary store is made only to compute its key, so the record is filed under the real
    // store's naming without repeating that here.
    authKeychain->seed(account::SecureWorkerAuthSessionStore::kService,
                       account::SecureWorkerAuthSessionStore(configuration, authKeychain).key(),
                       account::testing::sessionRecord("session-1", "access-1", "refresh-1", uid).encode(configuration));
    // The refresh answers with the second pair of tokens for the same session and uid. The uid is
    // captured by value because the route outlives this call. FakeSignInServer::answer yields a
    // handler, which is called at once with an empty request to get the answer itself.
    server->route("POST /v1/auth/session/refresh", [uid](const account::WorkerAuthHttpRequest&) {
      return FakeSignInServer::answer(
          200, account::testing::envelopeText(account::testing::sessionObject("session-1", "access-2", "refresh-2", uid)))(
          account::WorkerAuthHttpRequest{});
    });
    loop.resultOf(auth->initialize());
    // A failed ASSERT in a helper returns from the helper only, so the test body would go on after
    // it.
    ASSERT_TRUE(auth->currentState().user);
  }
  void initializeSignedOut() { loop.resultOf(auth->initialize()); }

  // Answers the sign-out of the device named in the path as done.
  void answerDeviceSignOuts() {
    // The star stands for the device id, which deviceIdInPath reads back, so one route serves
    // sign-outs of different devices.
    api->route("POST /v1/devices/*/sign-out", [](const account_api::AccountApiTransportRequest& request) {
      return makeReadyFuture(FakeAnswer{
          200, toJson(Value(ValueMap{{"device", account_api::fake::deviceObject(deviceIdInPath(request), "revoked")},
                                     {"signedOut", true}}))});
    });
  }

  // The callbacks capture the fixture and read its fields when they run. A test can therefore
  // change failCleanup or nextAuthorization after the gate is shown, but the props must not
  // outlive the fixture.
  AccountDeviceGateProps gateProps(std::string controlServer = kOrigin) {
    return AccountDeviceGateProps{
        .auth = auth,
        .controlServer = std::move(controlServer),
        .displayNameProvider = [] { return makeReadyFuture(std::string("Ada's Mac")); },
        .builder =
            [this](ui::BuildContext&, const AccountDeviceSession& session) {
              lastSession = session;
              return ui::text("host:" + session.device.deviceId);
            },
        .identityStore = identityStore,
        .onLocalCleanup =
            [this](std::string accountId) {
              // Noted before the failure is decided, so cleanups counts attempts, failed ones
              // included.
              cleanups.push_back(accountId);
              if (failCleanup) {
                // The future has already failed when it is returned, so the gate sees the error
                // without any timer or further step.
                Completer<void> failed;
                failed.completeError(StateError("local clean-up failed"));
                return failed.future();
              }
              return makeReadyFuture();
            },
        .deletionStatusPollDelays = {std::chrono::seconds(0), std::chrono::seconds(1), std::chrono::seconds(2),
                                     std::chrono::seconds(4)},
        .preferences = preferences,
        .authorizeDeletion =
            [this](std::shared_ptr<account::WorkerAccountAuth>, ui::BuildContext&, std::string subject) {
              authorizationRequests.push_back(subject);
              // Empty unless the test has set nextAuthorization, in which case the gate gets an
              // answer without an authorization.
              return makeReadyFuture(nextAuthorization);
            },
        .provisionerFactory =
            [this](const std::string& origin, AccessTokenFunction token) -> std::shared_ptr<AccountDeviceProvisioner> {
              // Each call makes a new provisioner and client, but they share the one fake API, so
              // routes and held requests carry over from one to the next.
              ++provisionersMade;
              return std::make_shared<ApiAccountDeviceProvisioner>(std::make_shared<account_api::AccountApiClient>(
                  origin, std::move(token), std::static_pointer_cast<account_api::AccountApiTransport>(api)));
            },
    };
  }

  // Finds the gate by the key that pumpGate gives it, so a gate must be on screen.
  AccountDeviceGateState& gateState() { return tester.stateOf<AccountDeviceGateState>(ui::testing::byKey("gate")); }
  void pumpGate(AccountDeviceGateProps props) {
    tester.pumpWidget(ui::make<AccountDeviceGate>(std::move(props), "gate"));
    tester.pump();
  }
  // A restart: the gate leaves, and a new gate over the same stores comes.
  void restartGate() {
    // Both gates use the key "gate", so another widget goes between them to make the first one
    // leave. The new gate gets the default props, and changes a test made to the earlier props are
    // not kept.
    tester.pumpWidget(ui::text("restarting"));
    tester.pump();
    pumpGate(gateProps());
  }

  std::optional<std::string> stored(const std::string& key) const { return preferences->getString(key); }
  // Empty when no record is stored under this subject's key. The default subject is the default
  // uid of signIn.
  std::optional<AccountSignOutSaga> storedSignOut(const std::string& subject = "user-1") {
    const auto text = stored(saga_codec::recordKey(saga_codec::kSignOutRecordPrefix, subject));
    if (!text) return std::nullopt;
    return saga_codec::decodeSignOutRecord(*text);
  }
  std::optional<AccountDeletionSaga> storedDeletion(const std::string& subject = "user-1") {
    const auto text = stored(saga_codec::recordKey(saga_codec::kDeletionRecordPrefix, subject));
    if (!text) return std::nullopt;
    return saga_codec::decodeDeletionRecord(*text);
  }
  std::string currentDeviceId() { return loop.resultOf(identityStore->loadOrCreate()).deviceId; }

  // Pumps once and does not wait further: an unfinished future gives "pending", a successful one
  // "none", and a failed one the error's text. Errors not derived from Exception pass through to
  // the test.
  template <typename T>
  std::string failureOf(Future<T> future) {
    tester.pump();
    if (!future.isDone()) return "pending";
    try {
      future.get();
      return "none";
    } catch (const Exception& error) {
      return error.toString();
    }
  }

  // Public, so tables of cases can arrange them.
 public:
  // Members are made in the order written here, and some initializers use earlier ones: the tester
  // needs the loop, and the identity store needs its keychain and the preferences. Keep those
  // before their users.
  FakeLoop loop;
  ui::testing::Tester tester{loop};
  account::WorkerAuthConfiguration configuration{"https://api.example.com"};
  std::shared_ptr<FakeSignInServer> server = std::make_shared<FakeSignInServer>();
  std::shared_ptr<account::testing::RecordingSigner> signer = std::make_shared<account::testing::RecordingSigner>();
  std::shared_ptr<platform::FakeSecureStore> authKeychain = std::make_shared<platform::FakeSecureStore>();
  std::shared_ptr<platform::FakeSecureStore> identityKeychain = std::make_shared<platform::FakeSecureStore>();
  std::shared_ptr<platform::FakePreferences> preferences = std::make_shared<platform::FakePreferences>();
  std::shared_ptr<KeychainInstalledDeviceIdentityStore> identityStore =
      KeychainInstalledDeviceIdentityStore::create(identityKeychain, preferences);
  std::shared_ptr<FakeAccountApi> api = std::make_shared<FakeAccountApi>();
  // Null until the constructor body assigns it, after the routes are set.
  std::shared_ptr<account::WorkerAccountAuth> auth;

  // Set each time the host builder runs and never cleared by the fixture, so after restartGate it
  // may still hold the session of the earlier gate.
  std::optional<AccountDeviceSession> lastSession;
  std::vector<std::string> cleanups;
  bool failCleanup = false;
  std::optional<account::AccountDeletionAuthorization> nextAuthorization;
  std::vector<std::string> authorizationRequests;
  int provisionersMade = 0;
};

}  // namespace orvane::account_ui::testing
