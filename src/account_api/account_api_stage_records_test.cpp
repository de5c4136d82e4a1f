// The stage records that one account API request leaves in the process-wide
// diagnostic log. Its own test program: the log is pointed at a temporary
// folder before anything touches it.
#include "account_api/account_api_client.h"
#include "account_api/account_api_exception.h"
#include "platform/fake/fake_http_client.h"
#include "session/diagnostics/testing/stage_records_fixture.h"

namespace orvane::account_api {
namespace {

// Runs a real client and transport over a fake HTTP client and compares the stage records left in
// the log. Each test sets up the fake's answer or connector, starts bootstrapAccount, and drives
// the loop until idle before it reads the records. The expected lists are exact, so a stage that
// is added, dropped or reordered in the request code fails these tests.
class AccountApiStageRecordsTest : public session::testing::StageRecordsTest {
 protected:
  // The request's failure text; none when it succeeded.
  std::optional<std::string> failureOf(Future<Account>& request) {
    // The loop must have run first, because get is called on a future that should already be
    // settled. An exception of another type is not caught and fails the test.
    EXPECT_TRUE(request.isDone());
    try {
      request.get();
      return std::nullopt;
    } catch (const AccountApiException& error) {
      return error.error();
    }
  }

  std::shared_ptr<platform::testing::FakeHttpClient> http = std::make_shared<platform::testing::FakeHttpClient>();
  // Declared after http, since members are initialized in order of declaration and the transport
  // takes a copy of that pointer.
  AccountApiClient client{"https://api.example.com", [](bool) { return makeReadyFuture(std::string("token-1")); },
                          std::make_shared<IoAccountApiTransport>(http)};
};

TEST_F(AccountApiStageRecordsTest, AMalformedAnswerStillLeavesEveryStageAndItsStatus) {
  // The byte 0xff never occurs in valid UTF-8, so the body is read in full and then refused as
  // text.
  http->respondWith(200, "OK", {}, "{\"account\":\"\xff\"}");
  auto bootstrap = client.bootstrapAccount();
  loop.runUntilIdle();
  EXPECT_EQ(failureOf(bootstrap), "Account API response is not valid UTF-8");

  // The last record carries 200 because the request reports the status before it checks the text.
  EXPECT_EQ(storedStages(), (std::vector<std::string>{"token started", "token complete", "transport started",
                                                      "connect started", "connect complete", "headers started",
                                                      "headers complete", "transport complete", "body started",
                                                      "body complete", "response complete 200"}));
}

TEST_F(AccountApiStageRecordsTest, ARefusedConnectionFailsTheConnectStage) {
  http->setConnector([](const platform::HttpRequest&) {
    return makeFailedFuture<void>(std::make_exception_ptr(SocketException("Connection refused")));
  });
  auto bootstrap = client.bootstrapAccount();
  loop.runUntilIdle();
  EXPECT_EQ(failureOf(bootstrap), "Account API request failed");
  // The inner connect stage fails first, then the transport stage around it. No headers stage
  // appears, as it starts only after a connection.
  EXPECT_EQ(storedStages(), (std::vector<std::string>{"token started", "token complete", "transport started",
                                                      "connect started", "connect failed", "transport failed"}));
}

TEST_F(AccountApiStageRecordsTest, TheHeadersStageStartsOnceTheConnectionIsUp) {
  // Holds the connection open-ended, so the records can be read while the connect stage is still
  // waiting.
  Completer<void> connection;
  http->setConnector([&](const platform::HttpRequest&) { return connection.future(); });
  http->respondWith(200, "OK", {}, "{}");
  auto bootstrap = client.bootstrapAccount();
  loop.runUntilIdle();
  EXPECT_EQ(storedStages(),
            (std::vector<std::string>{"token started", "token complete", "transport started", "connect started"}));

  connection.complete();
  loop.runUntilIdle();
  // Only completion and the records matter here; what the client makes of the body {} is not
  // checked.
  EXPECT_TRUE(bootstrap.isDone());
  EXPECT_EQ(storedStages(), (std::vector<std::string>{"token started", "token complete", "transport started",
                                                      "connect started", "connect complete", "headers started",
                                                      "headers complete", "transport complete", "body started",
                                                      "body complete", "response complete 200"}));
}

}  // namespace
}  // namespace orvane::account_api
