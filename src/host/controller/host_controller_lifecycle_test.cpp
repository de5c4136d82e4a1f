/*
 * Checks how hosting starts, stops, retries and gives up by scripting the HTTP answers of a test
 * rig, then counting requests and reading the controller's state. A typical test sets its answers
 * first, starts hosting, lets pending work run with pump() and moves time with advance(), so
 * delays can be checked to the millisecond. Two plain tests check the failure classification and
 * the error texts without a rig. The last fixture starts hosting through the shell's menu call
 * instead of calling the controller.
 */
#include <gtest/gtest.h>

#include "account_api/account_api_exception.h"
#include "core/errors.h"
#include "host/controller/host_error_texts.h"
#include "host/controller/host_texts_lifecycle.h"
#include "host/controller/testing/hosting_rig.h"
#include "session/control_plane/control_plane_exception.h"

namespace orvane::host {
namespace {

using namespace std::chrono_literals;
using testing::HostingRig;
using testing::HttpAnswer;

// The same key scripts the answers and counts the requests, so a change of method or path must
// reach both uses.
const std::string kRemoteAccess = "PUT /v1/devices/device-1/remote-access";

struct HostingLifecycleTest : ::testing::Test, HostingRig {};

TEST_F(HostingLifecycleTest, TheFirstStartEntersTheStandbyWithSignalingOnly) {
  startIntoStandby();
  EXPECT_TRUE(state().remoteAccessEnabled);
  EXPECT_FALSE(state().standbyLocked);
  EXPECT_EQ(countRequests(kRemoteAccess), 1u);
  EXPECT_EQ(countRequests("POST /v1/rooms"), 1u);
  ASSERT_TRUE(state().pendingPairing.has_value());
  EXPECT_EQ(state().pendingPairing->sessionModel(), session::SessionModel::accountV1);
  // No pairing card and no peer connection before the lease is confirmed.
  EXPECT_FALSE(controller->activeTicket().has_value());
  EXPECT_TRUE(engine->peerConnections().empty());
  EXPECT_EQ(connector->requests().size(), 1u);
  EXPECT_FALSE(state().error.has_value());
}

// One 401 is scripted, so the start costs two flag requests: the refused one and the repeat that
// succeeds. The single true entry in tokenRefreshes is the forced refresh between them.
TEST_F(HostingLifecycleTest, AnUnauthorizedFlagUpdateIsRetriedOnceWithAForcedRefresh) {
  answerRemoteAccess(true, {{401, R"({"error": "unauthorized"})"}});
  startIntoStandby();
  EXPECT_EQ(countRequests(kRemoteAccess), 2u);
  EXPECT_EQ(std::count(tokenRefreshes.begin(), tokenRefreshes.end(), true), 1);
}

// Two 401 answers use up the one retry. The count stays at two, and because the intent is cleared
// no recovery is left pending to start hosting again.
TEST_F(HostingLifecycleTest, ASecondUnauthorizedAnswerFailsTheStartAndGivesTheIntentUp) {
  answerRemoteAccess(true, {{401, R"({"error": "unauthorized"})"}, {401, R"({"error": "unauthorized"})"}});
  initialize();
  loop.resultOf(controller->startHosting());
  pump();
  EXPECT_EQ(countRequests(kRemoteAccess), 2u);
  EXPECT_FALSE(controller->hasSession());
  EXPECT_FALSE(state().remoteAccessEnabled);
  EXPECT_TRUE(state().error.has_value());
  EXPECT_FALSE(controller->recoveryPending());
}

TEST_F(HostingLifecycleTest, ATransientFlagFailureIsTriedAgainAfter400ms) {
  answerRemoteAccess(true, {{503, R"({"error": "busy"})"}});
  initialize();
  // The future is kept rather than run to its end, because the start must still be pending during
  // the 400 ms wait. At 399 ms the count is still 1; one millisecond later it is 2.
  auto start = controller->startHosting();
  pump();
  EXPECT_EQ(countRequests(kRemoteAccess), 1u);
  EXPECT_FALSE(start.isDone());
  advance(399ms);
  EXPECT_EQ(countRequests(kRemoteAccess), 1u);
  advance(1ms);
  EXPECT_EQ(countRequests(kRemoteAccess), 2u);
  EXPECT_TRUE(start.isDone());
  EXPECT_TRUE(state().inAccountStandby);
}

TEST_F(HostingLifecycleTest, AStopDuringTheStartEndsItQuietlyAndRunsWhenItEnds) {
  answerRemoteAccess(true, {{503, R"({"error": "busy"})"}});
  initialize();
  auto start = controller->startHosting();
  pump();
  // The start is sitting in its 400 ms wait here, so the stop can only raise stopRequested. When
  // the wait ends both futures finish, and the start gives up before it asks for a room.
  auto stop = controller->stopHosting();
  pump();
  EXPECT_TRUE(state().stopRequested);
  advance(400ms);
  EXPECT_TRUE(start.isDone());
  EXPECT_TRUE(stop.isDone());
  EXPECT_FALSE(controller->hasSession());
  EXPECT_FALSE(state().remoteAccessEnabled);
  EXPECT_FALSE(state().stopRequested);
  EXPECT_FALSE(state().error.has_value());
  EXPECT_EQ(countRequests("POST /v1/rooms"), 0u);
}

TEST_F(HostingLifecycleTest, AFlagThatCannotBeSwitchedOffIsRecordedWithItsErrorType) {
  startIntoStandby();
  // Set only after the standby is reached, so that switching the flag on succeeded and just the
  // switch-off fails.
  answers[kRemoteAccess] = {{500, R"({"error": "unavailable"})"}};
  loop.resultOf(controller->stopRemoteAccessFromThisMac());
  pump();
  // Remote access is off locally even though the server refused the change; the refusal shows only
  // in the diagnostic record.
  EXPECT_FALSE(state().remoteAccessEnabled);
  const auto failed = fieldsOf("remote-access-setting-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed.front().get("enabled"), Value(false));
  EXPECT_EQ(failed.front().get("errorType").asString(), "AccountApiException");
}

TEST_F(HostingLifecycleTest, RecoveryWaitsOneThreeTenThirtyThenSixtySeconds) {
  answers["POST /v1/rooms"] = {{503, R"({"error": "unavailable"})"}};
  initialize();
  loop.resultOf(controller->startHosting());
  pump();
  EXPECT_TRUE(state().remoteAccessEnabled);
  EXPECT_TRUE(controller->recoveryPending());
  EXPECT_FALSE(state().error.has_value());
  // The second 60 s shows that the delay stays at its last step. The start makes request 1, and
  // each wait adds exactly one, not a millisecond early, so the six waits end at 7.
  const Duration waits[] = {1s, 3s, 10s, 30s, 60s, 60s};
  std::size_t rooms = 1;
  for (const auto wait : waits) {
    advance(wait - 1ms);
    EXPECT_EQ(countRequests("POST /v1/rooms"), rooms);
    advance(1ms);
    EXPECT_EQ(countRequests("POST /v1/rooms"), ++rooms);
  }
}

TEST_F(HostingLifecycleTest, TheFifthUnclassifiedFailureInARowGivesTheIntentUp) {
  answers["POST /v1/rooms"] = {{0, ""}};
  initialize();
  loop.resultOf(controller->startHosting());
  pump();
  // The start itself is the first failure, and the retries after 1, 3 and 10 s make it four. The
  // retry after 30 s is the fifth, which ends the recovery and shows an error.
  for (const auto wait : {1s, 3s, 10s}) {
    advance(wait);
    EXPECT_TRUE(state().remoteAccessEnabled);
  }
  EXPECT_EQ(state().consecutiveUnknownFailures, 4);
  EXPECT_TRUE(controller->recoveryPending());
  advance(30s);
  EXPECT_EQ(countRequests("POST /v1/rooms"), 5u);
  EXPECT_FALSE(state().remoteAccessEnabled);
  EXPECT_FALSE(controller->recoveryPending());
  EXPECT_TRUE(state().error.has_value());
}

TEST(RemoteAccessFailures, AreClassifiedFirstMatchWins) {
  using account_api::AccountApiErrorKind;
  using account_api::AccountApiException;
  using session::ControlPlaneException;
  struct Case {
    std::exception_ptr error;
    RetryDecision decision;
  };
  // Cases that share a type mark the borders: a 409 is retried with session_closing but not with
  // conflict, and a server error is retried at 500 but not at 403. The runtime_error matches no
  // known kind and is counted, which leads to giving up after five in a row.
  const Case cases[] = {
      {std::make_exception_ptr(ControlPlaneException(503, "down", std::nullopt, std::nullopt)), RetryDecision::retry},
      {std::make_exception_ptr(ControlPlaneException(429, "slow", std::nullopt, std::nullopt)), RetryDecision::retry},
      {std::make_exception_ptr(ControlPlaneException(409, "closing", "session_closing", std::nullopt)),
       RetryDecision::retry},
      {std::make_exception_ptr(ControlPlaneException(409, "other", "conflict", std::nullopt)), RetryDecision::giveUp},
      {std::make_exception_ptr(ControlPlaneException(403, "no", std::nullopt, std::nullopt)), RetryDecision::giveUp},
      {std::make_exception_ptr(SocketException("reset")), RetryDecision::retry},
      {std::make_exception_ptr(TimeoutException("late", 1s)), RetryDecision::retry},
      {std::make_exception_ptr(AccountApiException(AccountApiErrorKind::transport, "t")), RetryDecision::retry},
      {std::make_exception_ptr(AccountApiException(AccountApiErrorKind::server, "s", 500)), RetryDecision::retry},
      {std::make_exception_ptr(AccountApiException(AccountApiErrorKind::server, "s", 403)), RetryDecision::giveUp},
      {std::make_exception_ptr(StateError(kPairingRecoveryInProgressText)), RetryDecision::giveUp},
      {std::make_exception_ptr(ProtocolFormatException("bad")), RetryDecision::giveUp},
      {std::make_exception_ptr(std::runtime_error("odd")), RetryDecision::counted},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyRemoteAccessFailure(c.error), c.decision);
}

TEST(RemoteAccessFailures, TheStatesThatEndRemoteAccessAreShownAsTheyStand) {
  // These two texts must pass through unchanged, because they tell the user why remote access
  // ended; the unknown StateError below is replaced by a general sentence.
  for (const char* text : {kPairingRecoveryInProgressText, kPairedPhoneNoLongerAuthorizedText}) {
    EXPECT_EQ(readableError(std::make_exception_ptr(StateError(text))), text);
  }
  EXPECT_EQ(readableError(std::make_exception_ptr(StateError("Something else"))),
            "The secure phone connection ended. The phone can reconnect automatically.");
}

}  // namespace
}  // namespace orvane::host

namespace orvane::host {
namespace {

struct MenuBarStartTest : ::testing::Test, testing::HostingRig {};

TEST_F(MenuBarStartTest, TheMenusStartEntersTheStandbyWhenAStartIsPossible) {
  shell->answer("updateMenuBar", Value());
  initialize();
  // Goes through the shell's call rather than startHosting(), so the route from the menu to the
  // controller is tested as well.
  auto menuStart = shell->callLibrary("startRemoteAccess");
  pump();
  EXPECT_TRUE(menuStart.isDone());
  EXPECT_TRUE(controller->hasSession());
  EXPECT_TRUE(state().inAccountStandby);
  // A second start from the menu while hosting does nothing.
  auto again = shell->callLibrary("startRemoteAccess");
  pump();
  EXPECT_TRUE(again.isDone());
  EXPECT_EQ(countRequests("POST /v1/rooms"), 1u);
}

}  // namespace
}  // namespace orvane::host
