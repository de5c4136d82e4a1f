/*
 * Tests how the controller keeps its selected source, source list, icons, thumbnails and local
 * preview in step. Most tests select window:7 through a rig, change what the fake bridge, capturer
 * or data channel answers, then refresh or send a control message as the phone would. They read
 * the outcome from the controller's state, the recorded events and the messages sent. Fakes have
 * to be set before the step that uses them, and recorded calls are cleared where earlier ones
 * would blur the result.
 */
#include <gtest/gtest.h>

#include "host/controller/source_identity.h"
#include "host/controller/testing/selected_window_rig.h"
#include "protocol/control_message.h"

namespace orvane::host {
namespace {

using namespace std::chrono_literals;
using testing::HostingRig;
using testing::SelectedWindowRig;
using testing::windowRecord;

// The name is fixed to "Notes", so two sources built here never differ by name, and the comparison
// has to rest on the id, bundle id, owner identity or application name.
HostSource windowSource(std::optional<std::string> bundleId, std::optional<HostSourceIdentity> identity,
                        std::string id = "window:7", std::optional<std::string> appName = std::nullopt) {
  protocol::RemoteSource::Fields fields;
  fields.id = std::move(id);
  fields.name = "Notes";
  fields.bundleId = std::move(bundleId);
  fields.appName = std::move(appName);
  return HostSource{protocol::RemoteSource(fields), std::move(identity)};
}

TEST(SourceIdentity, AWindowIsTheSameOnlyWithItsOwnerAndApplication) {
  const HostSourceIdentity owner{4242, "org.example.notes", 1700000000000};
  // Keeps the bundle id of the first owner and changes the other two values, so only the owner
  // identity can tell the two apart.
  const HostSourceIdentity relaunched{4343, "org.example.notes", 1700000009999};
  struct Case {
    HostSource selected;
    HostSource listed;
    bool same;
  };
  // The first row is the match. The next three change one thing each: the owner, the bundle id,
  // then the window id. The last two have neither bundle id nor owner, so the application name
  // decides: Notes against Notes is the same window, Notes against Pages is not.
  const Case cases[] = {
      {windowSource("org.example.notes", owner), windowSource("org.example.notes", owner), true},
      {windowSource("org.example.notes", owner), windowSource("org.example.notes", relaunched), false},
      {windowSource("org.example.notes", owner), windowSource("org.example.other", owner), false},
      {windowSource("org.example.notes", owner), windowSource("org.example.notes", owner, "window:8"), false},
      {windowSource(std::nullopt, std::nullopt, "window:7", "Notes"),
       windowSource(std::nullopt, std::nullopt, "window:7", "Notes"), true},
      {windowSource(std::nullopt, std::nullopt, "window:7", "Notes"),
       windowSource(std::nullopt, std::nullopt, "window:7", "Pages"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasSameSourceIdentity(c.selected, c.listed), c.same);
}

// Uses the plain hosting rig, because the icon test needs no selected window.
struct SourcesTest : ::testing::Test, HostingRig {};

TEST_F(SourcesTest, IconsAreAskedForTheFirst32BundleIdsOnly) {
  ValueList windows;
  // Yields window:1 to window:40 with the bundle ids app0 to app39, all different. The first 32
  // are therefore app0 to app31, the two ends checked below.
  for (int i = 0; i < 40; ++i) {
    windows.emplace_back(windowRecord("window:" + std::to_string(i + 1), "org.example.app" + std::to_string(i)));
  }
  bridge->answer("listSources", Value(windows));
  bridge->answer("listApplications", Value(ValueList{}));
  // Answers with one icon for each id it was asked for, so the number of icons in the state equals
  // the number of ids in the request.
  bridge->answerWith("appIcons", [](const Value& arguments) {
    ValueMap icons;
    for (const auto& id : arguments.asMap().get("bundleIds").asList()) icons.set(id.asString(), Value(Bytes{1}));
    return makeReadyFuture(Value(icons));
  });
  initialize();
  auto refresh = controller->refreshSources();
  pump();
  ASSERT_TRUE(refresh.isDone());
  // One call shows that the other eight ids were not fetched in a second batch.
  EXPECT_EQ(bridge->callsOf("appIcons").size(), 1u);
  ASSERT_EQ(state().appIcons.size(), 32u);
  EXPECT_EQ(state().appIcons.front().first, "org.example.app0");
  EXPECT_EQ(state().appIcons.back().first, "org.example.app31");
}

TEST(SourceSnapshot, AnOwnerChangeDropsTheSelectionWithItsNoticeAndTheRefreshGoesOn) {
  SelectedWindowRig rig;
  rig.selectWindow();
  // The window's application was relaunched: same window id, another owner.
  auto relaunched = windowRecord("window:7", "org.example.notes");
  // Only the owner's start value changes; the window id and bundle id stay the same. The window is
  // still reported as available, so the drop comes from the identity comparison and not from the
  // validation reason.
  relaunched.set("ownerStartedAt", Value(1700000000001));
  rig.bridge->answer("validateSelectedSource",
                     Value(ValueMap{{"reason", Value("available")}, {"validationStage", Value("complete")},
                                    {"source", Value(relaunched)}}));
  // The relaunched window is in the new list too, so its absence from the sources below is the
  // work of the refresh and not of the answer.
  rig.bridge->answer("listSources", Value(ValueList{Value(relaunched), Value(windowRecord("window:9", "org.b"))}));
  rig.bridge->clearCalls();
  auto refresh = rig.controller->refreshSources();
  rig.pump();
  ASSERT_TRUE(refresh.isDone());
  EXPECT_FALSE(rig.state().selectedSource.has_value());
  EXPECT_EQ(rig.state().sourceUnavailableNotice,
            "The selected window was closed, minimized, or became unavailable. Choose another window.");
  EXPECT_TRUE(rig.recordedEvent("source-clear"));
  // The refresh that cleared the selection itself still commits: the cleared
  // window is left out and the other one listed.
  ASSERT_EQ(rig.state().sources.size(), 1u);
  EXPECT_EQ(rig.state().sources.front().source.id(), "window:9");
}

TEST(SourceSnapshot, AValidationWithoutAnswerIn500msDropsTheSelection) {
  SelectedWindowRig rig;
  rig.selectWindow();
  // The call stays unanswered, so only the passing of time can end the validation.
  rig.bridge->hold("validateSelectedSource");
  auto refresh = rig.controller->refreshSources();
  // Stops 1 ms short of the limit to show that the selection is not dropped early; the next single
  // millisecond completes the 500.
  rig.advance(std::chrono::milliseconds(499));
  EXPECT_TRUE(rig.state().selectedSource.has_value());
  rig.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(refresh.isDone());
  EXPECT_FALSE(rig.state().selectedSource.has_value());
  const auto cleared = rig.fieldsOf("source-clear");
  ASSERT_EQ(cleared.size(), 1u);
  // The record keeps two things apart: the validation timed out, and so the reason for the
  // window's state is unknown rather than closed or available.
  EXPECT_EQ(cleared.front().get("validationObservation"), Value("timeout"));
  EXPECT_EQ(cleared.front().get("errorType"), Value("TimeoutException"));
  EXPECT_EQ(cleared.front().get("validationReason"), Value("unknown"));
}

TEST(SourceSnapshot, AThumbnailWhoseGeometryChangedIsSentAsUnavailable) {
  SelectedWindowRig rig;
  rig.selectWindow();
  // The artwork channel must be open before the request, as thumbnails and their unavailable
  // records both go out on it.
  auto artwork = rig.openArtwork(4);
  ASSERT_NE(artwork, nullptr);
  rig.sendControl(protocol::ControlMessage(2, 0, protocol::ControlType::requestSourceList,
                                           ValueMap{{"thumbnailSourceIds", Value(ValueList{Value("window:7")})}}));
  ASSERT_FALSE(artwork->sent().empty());
  const auto payload = testing::signalPayload(artwork->sent().back());
  EXPECT_EQ(payload.get("sourceId"), Value("window:7"));
  // The record names version 3, the one the window was listed with when the phone asked, and not
  // the 4 given to the rig above.
  EXPECT_EQ(payload.get("geometryVersion"), Value(3));
  EXPECT_EQ(payload.get("unavailable"), Value(true));
  EXPECT_FALSE(payload.contains("data"));
}

TEST(SourceSnapshot, AThumbnailThatCannotBeSentIsSentAsUnavailableAndTheNextOneStillGoes) {
  SelectedWindowRig rig;
  rig.selectWindow();
  rig.listASecondWindow();
  auto artwork = rig.openArtwork(3);
  ASSERT_NE(artwork, nullptr);
  // The channel refuses the first thumbnail; everything else goes through.
  auto& calls = rig.engine->lastPeerConnection()->calls();
  // In hold mode each send stays pending until the test settles it, which lets the loop below
  // refuse one chosen message and accept the rest.
  calls.setMode("send", rtc::FakeCallLog::Mode::hold);
  rig.sendControl(protocol::ControlMessage(
      2, 0, protocol::ControlType::requestSourceList,
      ValueMap{{"thumbnailSourceIds", Value(ValueList{Value("window:7"), Value("window:9")})}}));
  bool refused = false;
  // Each pass settles the pending sends, and the pump lets the controller go on to its next one.
  // The loop ends with the first pass that finds nothing pending.
  for (bool pending = true; pending;) {
    pending = false;
    for (const auto& call : calls.calls()) {
      if (call->method() != "send" || call->settled()) continue;
      pending = true;
      const auto& arguments = call->arguments().asMap();
      // Other channels may have sends waiting too, so the label makes sure that the refused one is
      // an artwork message.
      if (!refused && arguments.get("label") == Value("artwork")) {
        refused = true;
        // This is not a StateError, which would end the thumbnails if the unavailable record met
        // it. The general handler around the drawing and sending takes it, and the unavailable
        // record for the same window follows.
        call->fail(ArgumentError("The data channel artwork refused the message"));
      } else {
        call->complete();
      }
    }
    rig.pump();
  }
  ASSERT_TRUE(refused);
  // The refused message is not counted as sent. What remains is the unavailable record for the
  // first window and the picture of the second.
  ASSERT_EQ(artwork->sent().size(), 2u);
  auto payloadOf = [&artwork](std::size_t index) { return testing::signalPayload(artwork->sent()[index]); };
  // The selected window is listed last, so window:9 is drawn first.
  EXPECT_EQ(payloadOf(0).get("sourceId"), Value("window:9"));
  EXPECT_EQ(payloadOf(0).get("unavailable"), Value(true));
  EXPECT_EQ(payloadOf(1).get("sourceId"), Value("window:7"));
  EXPECT_TRUE(payloadOf(1).contains("data"));
}

TEST(SourceSnapshot, AFocusThatFailsAfterTheCaptureIsRecordedWithItsType) {
  SelectedWindowRig rig;
  // Set before the selection, because the focus request is started at the end of a successful one.
  rig.bridge->fail("focusSource", "focus_failed", "The window could not be raised.");
  rig.selectWindow();
  const auto failed = rig.fieldsOf("source-focus-after-capture-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed.front().get("errorType"), Value("PlatformException"));
  EXPECT_TRUE(rig.state().selectedSource.has_value());
}

TEST(SourceSnapshot, ASelectionWhoseCaptureFailsClearsItAndShowsTheFailure) {
  SelectedWindowRig rig(false);
  auto& capturer = rig.useNativeCapturer();
  rig.selectWindow();
  rig.listASecondWindow();
  // Set after window:7 was selected, so that capture succeeds and only the switch to window:9
  // fails.
  capturer.failWith("pldSwitchWindowCapture", "capture_failed");
  // Listing the second window may have used listSources already. After this, a call to it can only
  // come from the refresh that follows the failure.
  rig.bridge->clearCalls();
  rig.sendControl(protocol::ControlMessage(2, 0, protocol::ControlType::selectSource,
                                           ValueMap{{"sourceId", Value("window:9")}}));
  EXPECT_FALSE(rig.state().selectedSource.has_value());
  EXPECT_EQ(rig.state().sourceUnavailableNotice,
            "The selected source could not be shown. Choose another window or desktop.");
  // The error holds the failure of the selection, while the notice above comes from
  // clearFailedCapture. Both have to survive the refresh and the sending that follow.
  EXPECT_TRUE(rig.state().error.has_value());
  const auto cleared = rig.fieldsOf("source-clear");
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared.front().get("reason"), Value("capture-failed"));
  // The snapshot was refreshed after the failure, and the session kept.
  EXPECT_FALSE(rig.bridge->callsOf("listSources").empty());
  EXPECT_TRUE(rig.controller->hasSession());
}

// The phone's window captured through the controller's capture, which the
// local preview shows.
struct PreviewRig : SelectedWindowRig {
  // The fake capturer is put in place before any window is selected, so the first capture already
  // goes through it.
  PreviewRig() : SelectedWindowRig(false) { capturer = &useNativeCapturer(); }

  // Reads the same stream that selectSourceSteps looks at when it decides whether a repeated
  // selection needs a new capture.
  const std::shared_ptr<rtc::MediaStream>& shown() const { return controller->previewRenderer().srcObject(); }

  session::FakeNativeCapturer* capturer = nullptr;
};

TEST(SourcePreview, ASelectionShowsTheCapturedStreamAndASecondOneOfTheSameWindowCapturesNothing) {
  PreviewRig rig;
  rig.selectWindow();
  ASSERT_NE(rig.shown(), nullptr);
  EXPECT_EQ(rig.shown(), rig.capture->activeStream());
  // An unchanged count after the second request proves the early return in selectSourceSteps: the
  // id matches and the preview has a stream, so the capturer is not called again.
  const auto calls = rig.capturer->calls().size();
  rig.sendControl(protocol::ControlMessage(2, 0, protocol::ControlType::selectSource,
                                           ValueMap{{"sourceId", Value("window:7")}}));
  EXPECT_EQ(rig.capturer->calls().size(), calls);
  EXPECT_EQ(rig.shown(), rig.capture->activeStream());
}

TEST(SourcePreview, ADroppedSelectionTakesTheStreamOffThePreview) {
  PreviewRig rig;
  rig.selectWindow();
  ASSERT_NE(rig.shown(), nullptr);
  // A window reported as closed is dropped by the refresh, and its stream has to leave the preview
  // with it.
  rig.bridge->answer("validateSelectedSource",
                     Value(ValueMap{{"reason", Value("closed")}, {"validationStage", Value("complete")}}));
  rig.loop.resultOf(rig.controller->refreshSources());
  ASSERT_FALSE(rig.state().selectedSource.has_value());
  EXPECT_EQ(rig.shown(), nullptr);
  // Listed again, the same window can be selected again: nothing is shown.
  rig.loop.resultOf(rig.controller->refreshSources());
  ASSERT_EQ(rig.state().sources.size(), 1u);
  // The id is the same as before, but the selection and the preview are both empty now, so the
  // request is not taken for a repeated one and captures again.
  rig.sendControl(protocol::ControlMessage(2, 0, protocol::ControlType::selectSource,
                                           ValueMap{{"sourceId", Value("window:7")}}));
  ASSERT_TRUE(rig.state().selectedSource.has_value());
  EXPECT_NE(rig.shown(), nullptr);
}

TEST(SourcePreview, AFailedSelectionLeavesThePreviewEmpty) {
  PreviewRig rig;
  rig.selectWindow();
  rig.listASecondWindow();
  // The first selection has already put a stream on the preview, so the empty preview below means
  // that the old picture was removed and not merely that no new one came.
  rig.capturer->failWith("pldSwitchWindowCapture", "capture_failed");
  rig.sendControl(protocol::ControlMessage(2, 0, protocol::ControlType::selectSource,
                                           ValueMap{{"sourceId", Value("window:9")}}));
  ASSERT_FALSE(rig.state().selectedSource.has_value());
  EXPECT_EQ(rig.shown(), nullptr);
}

TEST(SourcePreview, StoppingEmptiesThePreviewAndTeardownDisposesIt) {
  PreviewRig rig;
  rig.selectWindow();
  ASSERT_NE(rig.shown(), nullptr);
  // Stopping takes the stream away but keeps the renderer initialized; only dispose ends it. The
  // pump after each call lets the work it left pending finish before the check.
  rig.loop.resultOf(rig.controller->stopHosting());
  rig.pump();
  EXPECT_EQ(rig.shown(), nullptr);
  EXPECT_TRUE(rig.controller->previewRenderer().initialized());
  rig.controller->dispose();
  rig.pump();
  EXPECT_FALSE(rig.controller->previewRenderer().initialized());
}

}  // namespace
}  // namespace orvane::host
