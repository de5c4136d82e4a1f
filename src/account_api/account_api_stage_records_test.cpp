// The stage records that one account API request leaves in the process-wide
// diagnostic log. Its own test program: the log is pointed at a temporary
// folder before anything touches it.
#include "account_api/account_api_client.h"
#include "account_api/account_api_exception.h"
#include "platform/fake/fake_http_client.h"
#include "session/diagnostics/testing/stage_records_fixture.h"

namespace orvane::account_api {
namespace {

using AccountApiStageRecordsTest = session::testing::StageRecordsTest;

TEST_F(AccountApiStageRecordsTest, AMalformedAnswerStillLeavesEveryStageAndItsStatus) {
  auto http = std::make_shared<platform::testing::FakeHttpClient>();
  http->respondWith(200, "OK", {}, "{\"account\":\"\xff\"}");
  AccountApiClient client(
      "https://api.example.com", [](bool) { return makeReadyFuture(std::string("token-1")); },
      std::make_shared<IoAccountApiTransport>(http));

  auto bootstrap = client.bootstrapAccount();
  loop.runUntilIdle();
  ASSERT_TRUE(bootstrap.isDone());
  try {
    bootstrap.get();
    ADD_FAILURE() << "a malformed answer was accepted";
  } catch (const AccountApiException& error) {
    EXPECT_EQ(error.error(), "Account API response is not valid UTF-8");
  }

  EXPECT_EQ(storedStages(), (std::vector<std::string>{"token started", "token complete", "transport started",
                                                      "connect started", "connect complete", "headers started",
                                                      "headers complete", "transport complete", "body started",
                                                      "body complete", "response complete 200"}));
}

}  // namespace
}  // namespace orvane::account_api
