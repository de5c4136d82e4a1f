/*
 * Drives the source poll through a rig with a selected window: a test sets the bridge's or
 * capturer's answers, advances the clock by one 3-second period and reads the controller's state
 * and the messages sent. The cases cover changed permissions, a snapshot that is sent only when it
 * differs, and a failed capture. Answers have to be in place before the clock moves, because the
 * poll reads them during that advance.
 */
#include <gtest/gtest.h>

#include "host/controller/testing/selected_window_rig.h"

namespace orvane::host {
namespace {

using namespace std::chrono_literals;
using testing::SelectedWindowRig;

Value permissions(const char* screenRecording, const char* accessibility) {
  return Value(ValueMap{{"screenRecording", Value(screenRecording)}, {"accessibility", Value(accessibility)}});
}

TEST(SourcePoll, PermissionChangesSeenByThePoll) {
  struct Case {
    std::optional<Value> permissionAnswer;  // none: the read fails
    std::string notice;
    bool stillHosting;
  };
  // The first two rows end the session and the third keeps it: without accessibility the phone can
  // still watch, but without screen recording, or without a readable answer, there is nothing that
  // may be shown.
  const Case cases[] = {
      {std::nullopt, "Sharing stopped because screen capture and input access could not be verified.", false},
      {permissions("denied", "granted"), "Sharing stopped because the screen can no longer be captured.", false},
      {permissions("granted", "denied"), "Remote control became unavailable. Viewing continues.", true},
  };
  for (const auto& c : cases) {
    SelectedWindowRig rig;
    rig.selectWindow();
    ASSERT_TRUE(rig.state().dataChannelReady);
    if (c.permissionAnswer) {
      rig.bridge->answer("permissionStatus", *c.permissionAnswer);
    } else {
      rig.bridge->fail("permissionStatus", "unavailable");
    }
    // Forgets the calls made while selecting, so the releaseRemoteInput found below comes from the
    // poll. All three rows expect it, since stopping releases input as well.
    rig.bridge->clearCalls();
    rig.advance(3s);
    EXPECT_EQ(rig.state().notice, c.notice);
    EXPECT_EQ(rig.controller->hasSession(), c.stillHosting);
    // Losing a permission the Mac needs to share switches remote access off.
    EXPECT_EQ(rig.state().remoteAccessEnabled, c.stillHosting);
    EXPECT_FALSE(rig.bridge->callsOf("releaseRemoteInput").empty());
  }
}

TEST(SourcePoll, APollRefreshesTheSnapshotAndSendsOnlyWhatChanged) {
  SelectedWindowRig rig;
  rig.selectWindow();
  // The refresh validates the selected window, and this answer keeps it selected. A dropped
  // selection would itself count as a change and send a source list.
  rig.bridge->answer("validateSelectedSource",
                     Value(ValueMap{{"reason", Value("available")},
                                    {"source", Value(testing::windowRecord("window:7", "org.example.notes"))}}));
  const auto sentBefore = rig.control->sent().size();
  rig.advance(3s);
  // Shows that the poll did reach the refresh; otherwise the count of zero below would prove
  // nothing.
  EXPECT_EQ(rig.bridge->callsOf("listSources").size() > 0, true);
  ASSERT_TRUE(rig.state().selectedSource.has_value());
  // Nothing changed: no new source list went out (the control availability
  // may have).
  auto sourceMessages = [&rig](std::size_t from) {
    std::size_t count = 0;
    for (std::size_t i = from; i < rig.control->sent().size(); ++i) {
      if (rig.control->sent()[i].text.find("source.list") != std::string::npos) ++count;
    }
    return count;
  };
  EXPECT_EQ(sourceMessages(sentBefore), 0u);
  const auto afterFirst = rig.control->sent().size();
  // The list grows from window:7 alone to window:7 and window:9, so the comparison in
  // pollSourceSnapshot fails and exactly one source list goes out.
  rig.bridge->answer("listSources", Value(ValueList{Value(testing::windowRecord("window:7", "org.example.notes")),
                                                    Value(testing::windowRecord("window:9", "org.example.mail"))}));
  rig.advance(3s);
  EXPECT_EQ(rig.state().sources.size(), 2u);
  EXPECT_EQ(sourceMessages(afterFirst), 1u);
}

TEST(SourcePoll, ACaptureTheNativeCapturerReportsFailedIsCleared) {
  SelectedWindowRig rig(false);
  auto& capturer = rig.useNativeCapturer();
  rig.selectWindow();
  ASSERT_TRUE(rig.controller->state().selectedSource.has_value());
  // The reported sourceId has to match the selected window:7, or clearNativeCaptureFailure would
  // ignore the failure. The failureReason should come back as captureFailureReason in the recorded
  // event.
  capturer.setAnswer("pldGetCaptureStatus",
                     Value(ValueMap{{"schemaVersion", Value(1)},
                                    {"generation", Value(1)},
                                    {"state", Value("failed")},
                                    {"sourceId", Value("window:7")},
                                    {"failureReason", Value("stream-stopped")}}));
  // Selecting the window may have validated it already, so the calls are cleared before the check
  // that this poll did not.
  rig.bridge->clearCalls();
  rig.advance(3s);
  EXPECT_FALSE(rig.state().selectedSource.has_value());
  EXPECT_EQ(rig.state().sourceUnavailableNotice,
            "The selected source could not be shown. Choose another window or desktop.");
  const auto cleared = rig.fieldsOf("source-clear");
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared.front().get("reason"), Value("capture-failed"));
  EXPECT_EQ(cleared.front().get("captureFailureReason"), Value("stream-stopped"));
  EXPECT_FALSE(rig.bridge->callsOf("releaseRemoteInput").empty());
  // The clearing ended this poll: the snapshot was not refreshed as well.
  EXPECT_TRUE(rig.bridge->callsOf("validateSelectedSource").empty());
  // Only the source is cleared: the session stays, so the phone can choose another window.
  EXPECT_TRUE(rig.controller->hasSession());
}

}  // namespace
}  // namespace orvane::host
