/*
 * Checks how the controller reacts when a standby loses its signaling or the server ends its
 * access. HostingRig provides the socket, the bridge and a clock that the tests advance by hand.
 * Starting into standby opens one room, so a count of 1 for the rooms request means no new room
 * and 2 means one replacement. Errors can be shown briefly and then cleared, so two tests gather
 * them through a listener instead of reading the final state.
 */
#include <gtest/gtest.h>

#include "host/controller/host_texts_lifecycle.h"
#include "host/controller/testing/hosting_rig.h"

namespace orvane::host {
namespace {

using namespace std::chrono_literals;
using testing::HostingRig;

struct SessionReactionsTest : ::testing::Test, HostingRig {};

TEST_F(SessionReactionsTest, AStandbyWhoseSignalingStaysDownFor20sGetsAFreshRoom) {
  startIntoStandby();
  // New connections stay unanswered from here, so the reconnect cannot succeed.
  autoAccept = false;
  socket()->drop();
  pump();
  EXPECT_EQ(state().sessionStatus.phase, session::SessionPhase::reconnecting);
  EXPECT_FALSE(state().error.has_value());
  // One second short of the limit nothing may have changed; the next second makes it 20 and ends
  // the standby.
  advance(19s);
  EXPECT_EQ(countRequests("POST /v1/rooms"), 1u);
  EXPECT_TRUE(controller->hasSession());
  advance(1s);
  // The old standby was stopped with the intent kept; the recovery's first
  // delay brings a fresh room.
  EXPECT_FALSE(controller->hasSession());
  EXPECT_TRUE(controller->recoveryPending());
  // Has to be on again before the recovery's delay runs out, or the new room's socket would not be
  // accepted.
  autoAccept = true;
  advance(1s);
  EXPECT_EQ(countRequests("POST /v1/rooms"), 2u);
  EXPECT_TRUE(state().inAccountStandby);
  EXPECT_TRUE(state().remoteAccessEnabled);
}

TEST_F(SessionReactionsTest, AStandbyWhoseSignalingCameBackInTimeIsKept) {
  startIntoStandby();
  autoAccept = false;
  socket()->drop();
  pump();
  EXPECT_EQ(state().sessionStatus.phase, session::SessionPhase::reconnecting);
  advance(1s);
  autoAccept = true;
  // Well past the 20 seconds, so a limit left running after the reconnect would show up as a
  // second room.
  advance(40s);
  EXPECT_EQ(state().sessionStatus.phase, session::SessionPhase::waitingForPeer);
  EXPECT_EQ(countRequests("POST /v1/rooms"), 1u);
  EXPECT_TRUE(controller->hasSession());
  EXPECT_TRUE(state().inAccountStandby);
}

TEST_F(SessionReactionsTest, TheFourAuthorizationEndsHaveTheirTextsAndIntents) {
  struct Case {
    int closeCode;
    std::optional<std::string> text;
    bool remoteAccessKept;
    // A fresh room at once (ended), after the first recovery delay, or never.
    std::size_t roomsAtOnce;
    std::size_t roomsAfterRecovery;
  };
  const Case cases[] = {
      {4006, kPhoneDisconnectedText, true, 2, 2},
      {4007, std::nullopt, true, 1, 2},
      {4003, kAuthorizationRevokedText, false, 1, 1},
      {4004, std::nullopt, true, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closeCode);
    // A new rig for each case keeps the room counts and records of one close code out of the next.
    HostingRig rig;
    rig.startIntoStandby();
    std::vector<std::optional<std::string>> shown;
    rig.controller->addListener([&] { shown.push_back(rig.state().error); });
    rig.socket()->serverClose(c.closeCode, "ended");
    rig.pump();
    // A case with a text needs it in at least one notification; a case without one needs each
    // gathered value to be empty.
    if (c.text) {
      EXPECT_NE(std::find(shown.begin(), shown.end(), c.text), shown.end());
    } else {
      EXPECT_EQ(std::count(shown.begin(), shown.end(), std::nullopt), static_cast<long>(shown.size()));
    }
    EXPECT_EQ(rig.state().remoteAccessEnabled, c.remoteAccessKept);
    EXPECT_EQ(rig.countRequests("POST /v1/rooms"), c.roomsAtOnce);
    // Separates a delayed recovery from none: 4007 goes from 1 room to 2 in this second, while
    // 4003 stays at 1.
    rig.advance(1s);
    EXPECT_EQ(rig.countRequests("POST /v1/rooms"), c.roomsAfterRecovery);
    EXPECT_TRUE(rig.recordedEvent("session-authorization-terminated"));
  }
}

// The user's stop switches the account's flag off, and the server answers by
// ending the session's access while the stop still releases input: that end
// is the stop's own, so no expiry is shown and nothing recovers.
TEST_F(SessionReactionsTest, TheServersEndOfAccessDuringTheUsersStopIsTheStopsOwn) {
  startIntoStandby();
  std::vector<std::optional<std::string>> shown;
  controller->addListener([&] { shown.push_back(state().error); });
  // Holds the stop in the middle of its input release, so that the server's close arrives while it
  // is unfinished.
  bridge->hold("releaseRemoteInput");
  auto stop = controller->stopRemoteAccessFromThisMac();
  pump();
  socket()->serverClose(4008, "account_access_ended");
  pump();
  bridge->completeHeld("releaseRemoteInput");
  pump();
  EXPECT_TRUE(stop.isDone());
  EXPECT_EQ(std::count(shown.begin(), shown.end(), std::nullopt), static_cast<long>(shown.size()));
  EXPECT_FALSE(recordedEvent("session-authorization-terminated"));
  EXPECT_FALSE(controller->hasSession());
  EXPECT_FALSE(state().remoteAccessEnabled);
  // Long past the first recovery delay of one second, so a recovery that had been scheduled would
  // have opened a second room.
  advance(60s);
  EXPECT_EQ(countRequests("POST /v1/rooms"), 1u);
  EXPECT_FALSE(controller->recoveryPending());
}

TEST_F(SessionReactionsTest, EachAuthorizationCleanUpStepIsBoundedAt2s) {
  startIntoStandby();
  // The release never answers in this test, so each step that needs it ends by its time limit.
  bridge->hold("releaseRemoteInput");
  socket()->serverClose(4003, "revoked");
  pump();
  EXPECT_FALSE(recordedEvent("authorization-cleanup-incomplete"));
  // The limits run one after another: the first record comes at 2 seconds, the second at 4 and the
  // last at 6.
  advance(2s);
  const auto incomplete = fieldsOf("authorization-cleanup-incomplete");
  ASSERT_FALSE(incomplete.empty());
  EXPECT_EQ(incomplete.front().get("operation").asString(), "input-release");
  EXPECT_EQ(incomplete.front().get("errorType").asString(), "TimeoutException");
  advance(2s);
  EXPECT_EQ(fieldsOf("authorization-cleanup-incomplete").size(), 2u);  // and the final release
  // The session ends and the revocation text stands although the clean-up steps timed out.
  EXPECT_FALSE(controller->hasSession());
  EXPECT_EQ(state().error, kAuthorizationRevokedText);
  // The release once the control queue has drained is bounded the same way.
  advance(2s);
  const auto all = fieldsOf("authorization-cleanup-incomplete");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all.back().get("operation").asString(), "eventual-input-release");
  EXPECT_EQ(all.back().get("errorType").asString(), "TimeoutException");
}

}  // namespace
}  // namespace orvane::host
