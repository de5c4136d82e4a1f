// The stage records that control-plane requests leave in the process-wide
// diagnostic log. Its own test program: the log is pointed at a temporary
// folder before anything touches it.
#include "core/json.h"
#include "platform/fake/fake_http_client.h"
#include "session/control_plane/control_plane_client.h"
#include "session/diagnostics/testing/stage_records_fixture.h"
#include "session/testing/session_test_support.h"

namespace orvane::session {
namespace {

using platform::testing::FakeHttpClient;

// A fixed key gives the requests the same device identity in every run.
constexpr const char* kSeed = "ed25519-v1:nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";
const char* kPairing = R"({"pairingId": "pair-1", "accessToken": "pair-token", "role": "host",
    "phase": "confirmed", "expiresAtMs": 99})";

class ControlPlaneStageRecordsTest : public testing::StageRecordsTest {
 protected:
  // Returns the pending request without running the loop, so that each test decides when the
  // connection and the clock move on.
  Future<PairingStatus> getPairing() {
    auto client = ControlPlaneClient::create(
        "https://control.example.org", [] { return makeReadyFuture(std::string("token")); }, identity,
        "https://control.example.org", http);
    return client->getPairing("mac-1", PairingCredential::fromJson(parseJson(kPairing).asMap()));
  }

  std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
  // Resolving the key needs the fixture's loop, which exists by now because base class members are
  // built before these.
  DeviceIdentity identity = loop.resultOf(DeviceIdentity::fromEncodedPrivateKey(kSeed));
};

TEST_F(ControlPlaneStageRecordsTest, ARefusedConnectionFailsTheConnectStage) {
  // The exchange fails before it reports a connection, so the "connect" stage ends with the
  // exchange's own error and not with a timeout.
  http->setConnector([](const platform::HttpRequest&) {
    return makeFailedFuture<void>(std::make_exception_ptr(SocketException("Connection refused")));
  });
  auto status = getPairing();
  loop.runUntilIdle();
  EXPECT_EQ(testing::failureOf<SocketException>(status), "Connection refused");
  // No "headers" record follows, because sendInStages awaits the connect stage first and its
  // failure leaves the function.
  EXPECT_EQ(storedStages(),
            (std::vector<std::string>{"sign started", "sign complete", "connect started", "connect failed"}));
}

TEST_F(ControlPlaneStageRecordsTest, TheHeadersStageStartsOnceTheConnectionIsUp) {
  Completer<void> connection;
  // The test holds the connection open through this completer; the response set below is ready but
  // can't be delivered until the connection completes.
  http->setConnector([&](const platform::HttpRequest&) { return connection.future(); });
  http->respondWith(200, "OK", {}, R"({"pairingId": "pair-1", "role": "host", "phase": "confirmed",
      "expiresAtMs": 99})");
  auto status = getPairing();
  loop.runUntilIdle();
  // Signing is over and the connection is still pending, so a "headers started" here would mean
  // that the stages are not split at the connection.
  EXPECT_EQ(storedStages(), (std::vector<std::string>{"sign started", "sign complete", "connect started"}));

  connection.complete();
  loop.runUntilIdle();
  EXPECT_EQ(loop.resultOf(status).pairingId(), "pair-1");
  // Each stage starts only after the one before it is complete. The last record comes from the
  // budget's response call, which is the one that passes a status code.
  EXPECT_EQ(storedStages(), (std::vector<std::string>{"sign started", "sign complete", "connect started",
                                                      "connect complete", "headers started", "headers complete",
                                                      "body started", "body complete", "response complete 200"}));
}

TEST_F(ControlPlaneStageRecordsTest, AConnectionThatOutlivesTheBudgetFailsTheConnectStage) {
  // Never completed, so the deadline timer is what ends the stage.
  Completer<void> connection;
  http->setConnector([&](const platform::HttpRequest&) { return connection.future(); });
  auto status = getPairing();
  // The log's writes finish first: they run on a thread of their own, under
  // time limits of the loop's clock.
  EXPECT_EQ(storedStages(), (std::vector<std::string>{"sign started", "sign complete", "connect started"}));
  // The clock moves by the whole request time at once, which fires the timer that the connect
  // stage set for its remaining budget. Once the timer has failed the stage, a later end of the
  // action is ignored, so the list holds a single "connect failed".
  loop.advance(ControlPlaneClient::kRequestTime);
  EXPECT_EQ(testing::failureOf<TimeoutException>(status), "Control request deadline exceeded");
  EXPECT_EQ(storedStages(),
            (std::vector<std::string>{"sign started", "sign complete", "connect started", "connect failed"}));
}

}  // namespace
}  // namespace orvane::session
