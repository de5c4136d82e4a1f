#include <gtest/gtest.h>

#include "host/controller/source_identity.h"
#include "host/controller/testing/hosting_rig.h"
#include "protocol/control_message.h"

namespace orvane::host {
namespace {

using namespace std::chrono_literals;
using testing::HostingRig;

ValueMap windowRecord(const std::string& id, const std::string& bundleId) {
  return ValueMap{{"id", Value(id)},
                  {"kind", Value("window")},
                  {"name", Value("Notes")},
                  {"bundleId", Value(bundleId)},
                  {"frame", Value(ValueMap{{"left", Value(0)}, {"top", Value(0)}, {"width", Value(800)},
                                           {"height", Value(600)}})},
                  {"geometryVersion", Value(3)},
                  {"scaleFactor", Value(1.0)},
                  {"ownerProcessId", Value(4242)},
                  {"ownerStartedAt", Value(1700000000000)}};
}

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
  const HostSourceIdentity relaunched{4343, "org.example.notes", 1700000009999};
  struct Case {
    HostSource selected;
    HostSource listed;
    bool same;
  };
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

struct SourcesTest : ::testing::Test, HostingRig {};

TEST_F(SourcesTest, IconsAreAskedForTheFirst32BundleIdsOnly) {
  ValueList windows;
  for (int i = 0; i < 40; ++i) {
    windows.emplace_back(windowRecord("window:" + std::to_string(i + 1), "org.example.app" + std::to_string(i)));
  }
  bridge->answer("listSources", Value(windows));
  bridge->answer("listApplications", Value(ValueList{}));
  bridge->answerWith("appIcons", [](const Value& arguments) {
    ValueMap icons;
    for (const auto& id : arguments.asMap().get("bundleIds").asList()) icons.set(id.asString(), Value(Bytes{1}));
    return makeReadyFuture(Value(icons));
  });
  initialize();
  auto refresh = controller->refreshSources();
  pump();
  ASSERT_TRUE(refresh.isDone());
  EXPECT_EQ(bridge->callsOf("appIcons").size(), 1u);
  ASSERT_EQ(state().appIcons.size(), 32u);
  EXPECT_EQ(state().appIcons.front().first, "org.example.app0");
  EXPECT_EQ(state().appIcons.back().first, "org.example.app31");
}

// An active session (standby lease confirmed) whose phone selected window:7.
struct SelectedWindowRig : HostingRig {
  std::shared_ptr<rtc::FakeDataChannel> control;

  SelectedWindowRig() : HostingRig(true) {
    answers["GET /v1/pairings/pair-1"] = {{200, lease("waiting-for-phone")}, {200, lease("confirmed")}};
    answers["POST /v1/sessions/sess-1/turn-credentials"] = {
        {200, R"({"expiresAtMs": 4102444800000, "accessMode": "full-access",
            "iceServers": [{"urls": ["turn:turn.example.test"], "username": "u", "credential": "c"}]})"}};
    bridge->answer("listSources", Value(ValueList{Value(windowRecord("window:7", "org.example.notes"))}));
    bridge->answer("listApplications", Value(ValueList{}));
    bridge->answer("appIcons", Value(ValueMap{}));
    bridge->answer("focusSource", Value());
  }

  static std::string lease(const std::string& phase) {
    const bool confirmed = phase == "confirmed";
    return R"({"pairingId": "pair-1", "role": "host", "phase": ")" + phase +
           R"(", "identityRequired": false, "sessionModel": "account-v1", "leaseRevision": )" +
           (confirmed ? "1" : "0") + R"(, "controllerGeneration": )" + (confirmed ? "1" : "0") +
           R"(, "roomId": "room-1", "sessionId": "sess-1", "accessMode": ")" + (confirmed ? "full-access" : "locked") +
           R"(", "expiresAtMs": 4102444800000})";
  }

  void sendControl(const protocol::ControlMessage& message) {
    control->receive(rtc::DataChannelMessage::fromText(
        toJson(Value(ValueMap{{"kind", Value("control")}, {"message", Value(message.toJson())}}))));
    pump();
  }

  void selectWindow() {
    startIntoStandby();
    advance(std::chrono::seconds(1));
    ASSERT_FALSE(state().inAccountStandby);
    control = engine->lastPeerConnection()->createdChannel("control");
    ASSERT_NE(control, nullptr);
    control->setState(rtc::DataChannelState::open);
    pump();
    ASSERT_EQ(state().sources.size(), 1u);
    sendControl(protocol::ControlMessage(1, 0, protocol::ControlType::selectSource,
                                         ValueMap{{"sourceId", Value("window:7")}}));
    ASSERT_TRUE(state().selectedSource.has_value());
  }
};

TEST(SourceSnapshot, AnOwnerChangeDropsTheSelectionWithItsNoticeAndTheRefreshGoesOn) {
  SelectedWindowRig rig;
  rig.selectWindow();
  // The window's application was relaunched: same window id, another owner.
  auto relaunched = windowRecord("window:7", "org.example.notes");
  relaunched.set("ownerStartedAt", Value(1700000000001));
  rig.bridge->answer("validateSelectedSource",
                     Value(ValueMap{{"reason", Value("available")}, {"validationStage", Value("complete")},
                                    {"source", Value(relaunched)}}));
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
  rig.bridge->hold("validateSelectedSource");
  auto refresh = rig.controller->refreshSources();
  rig.advance(std::chrono::milliseconds(499));
  EXPECT_TRUE(rig.state().selectedSource.has_value());
  rig.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(refresh.isDone());
  EXPECT_FALSE(rig.state().selectedSource.has_value());
  const auto cleared = rig.fieldsOf("source-clear");
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared.front().get("validationObservation"), Value("timeout"));
  EXPECT_EQ(cleared.front().get("errorType"), Value("TimeoutException"));
  EXPECT_EQ(cleared.front().get("validationReason"), Value("unknown"));
}

TEST(SourceSnapshot, AThumbnailWhoseGeometryChangedIsSentAsUnavailable) {
  SelectedWindowRig rig;
  rig.selectWindow();
  auto artwork = rig.engine->lastPeerConnection()->createdChannel("artwork");
  ASSERT_NE(artwork, nullptr);
  artwork->setState(rtc::DataChannelState::open);
  rig.pump();
  const std::string jpeg = "\xff\xd8 fake jpeg";
  rig.bridge->answer("captureWindowThumbnail",
                     Value(ValueMap{{"geometryVersion", Value(4)}, {"data", Value(Bytes(jpeg.begin(), jpeg.end()))}}));
  rig.sendControl(protocol::ControlMessage(2, 0, protocol::ControlType::requestSourceList,
                                           ValueMap{{"thumbnailSourceIds", Value(ValueList{Value("window:7")})}}));
  ASSERT_FALSE(artwork->sent().empty());
  const auto payload =
      parseJson(artwork->sent().back().text).asMap().get("message").asMap().get("payload").asMap();
  EXPECT_EQ(payload.get("sourceId"), Value("window:7"));
  EXPECT_EQ(payload.get("geometryVersion"), Value(3));
  EXPECT_EQ(payload.get("unavailable"), Value(true));
  EXPECT_FALSE(payload.contains("data"));
}

}  // namespace
}  // namespace orvane::host
