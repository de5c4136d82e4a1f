/*
 * Drives the controller through locks, sleeps, wakes and a monitor failure, and checks what
 * survives each one. A status string reports the computer as unavailable for that reason, and a
 * null one reports it as available again. Besides the state, the tests count requests: those for
 * remote access show whether the account's flag was touched, and those for rooms show whether
 * hosting was started again.
 */
#include <gtest/gtest.h>

#include "host/controller/host_texts_lifecycle.h"
#include "host/controller/testing/hosting_rig.h"

namespace orvane::host {
namespace {

using namespace std::chrono_literals;
using testing::HostingRig;

const std::string kRemoteAccessRequest = "PUT /v1/devices/device-1/remote-access";

struct SystemSafetyTest : ::testing::Test, HostingRig {};

TEST_F(SystemSafetyTest, ALockWithNothingHostedLeavesTheAccountsFlagAlone) {
  initialize();
  systemStatus("screen-locked");
  EXPECT_FALSE(state().systemStatus.available);
  EXPECT_EQ(countRequests(kRemoteAccessRequest), 0u);
  // With neither a session nor capture, the pause returns before any stop, so no notice is written
  // and no request is sent.
  EXPECT_FALSE(state().notice.has_value());
  systemStatus(nullptr);
  EXPECT_TRUE(state().systemStatus.available);
  EXPECT_FALSE(state().systemResuming);
  EXPECT_FALSE(controller->hasSession());
  EXPECT_EQ(countRequests(kRemoteAccessRequest), 0u);
}

TEST_F(SystemSafetyTest, ALockStopsTheStandbyKeepingTheIntentAndUnlockResumesIt) {
  startIntoStandby();
  systemStatus("screen-locked");
  EXPECT_FALSE(controller->hasSession());
  EXPECT_TRUE(state().remoteAccessEnabled);
  // Only the standby waited: nothing was being shared, so no stopped text.
  EXPECT_FALSE(state().notice.has_value());
  // The single request is the one that turned access on; the lock itself adds none.
  EXPECT_EQ(countRequests(kRemoteAccessRequest), 1u);
  EXPECT_EQ(controller->systemSafetyTitle(), "Computer is locked");
  systemStatus(nullptr);
  EXPECT_FALSE(state().systemResuming);
  EXPECT_TRUE(controller->hasSession());
  EXPECT_TRUE(state().inAccountStandby);
  EXPECT_EQ(countRequests("POST /v1/rooms"), 2u);
}

TEST_F(SystemSafetyTest, SleepThenALockDuringTheWakeDoesNotRestart) {
  startIntoStandby();
  systemStatus("device-sleep");
  // Holding the permission answer keeps the wake suspended in the middle of its checks, so the
  // lock below arrives while it waits.
  bridge->hold("permissionStatus");
  systemStatus(nullptr);
  EXPECT_TRUE(state().systemResuming);
  systemStatus("screen-locked");
  // The late answer says granted, yet the lock has raised the status generation, so the wake drops
  // the answer and opens no second room.
  bridge->completeHeld("permissionStatus", testing::kGrantedPermissions);
  pump();
  EXPECT_FALSE(controller->hasSession());
  EXPECT_FALSE(state().systemStatus.available);
  EXPECT_EQ(controller->systemSafetyTitle(), "Computer is locked");
  EXPECT_EQ(countRequests("POST /v1/rooms"), 1u);
}

TEST_F(SystemSafetyTest, ScreenRecordingRemovedDuringSleepStopsWithItsText) {
  startIntoStandby();
  systemStatus("device-sleep");
  // Granted before the sleep and denied after it is what the wake treats as a revocation; it then
  // stops hosting instead of restarting it.
  bridge->answer("permissionStatus", Value(ValueMap{{"screenRecording", Value("denied")},
                                                    {"accessibility", Value("granted")}}));
  systemStatus(nullptr);
  EXPECT_EQ(state().notice, "Sharing stopped because the screen can no longer be captured.");
  EXPECT_FALSE(state().remoteAccessEnabled);
  EXPECT_FALSE(controller->hasSession());
  EXPECT_FALSE(state().systemResuming);
  EXPECT_EQ(countRequests("POST /v1/rooms"), 1u);
}

TEST_F(SystemSafetyTest, AMonitorFailureTurnsRemoteAccessOff) {
  startIntoStandby();
  bridge->emitError("monitor_failed");
  pump();
  EXPECT_FALSE(controller->hasSession());
  EXPECT_FALSE(state().remoteAccessEnabled);
  EXPECT_FALSE(state().systemStatus.available);
  EXPECT_EQ(state().notice, "Sharing stopped because this computer's safety monitoring became unavailable.");
  EXPECT_EQ(state().error, kMonitorStoppedText);
  EXPECT_EQ(countRequests(kRemoteAccessRequest), 2u);  // on, then off
}

}  // namespace
}  // namespace orvane::host
