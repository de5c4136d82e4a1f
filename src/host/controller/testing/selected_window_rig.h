// An active session whose phone selected a window: the standby lease
// confirmed, the control channel open and "window:7" selected through a
// real "source.select" control packet.
#pragma once

#include <memory>
#include <string>

#include "host/controller/testing/hosting_rig.h"
#include "protocol/control_message.h"

namespace orvane::host::testing {

// The payload of a signal sent on a data channel.
inline ValueMap signalPayload(const rtc::DataChannelMessage& sent) {
  return parseJson(sent.text).asMap().get("message").asMap().get("payload").asMap();
}

inline ValueMap windowRecord(const std::string& id, const std::string& bundleId) {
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

// An active session (standby lease confirmed) whose phone selected window:7.
struct SelectedWindowRig : HostingRig {
  std::shared_ptr<rtc::FakeDataChannel> control;

  // With fakeSessionCapture false the sessions capture through the
  // controller's capture, whose native side a test provides.
  explicit SelectedWindowRig(bool fakeSessionCapture = true) : HostingRig(fakeSessionCapture) {
    answers["GET /v1/pairings/pair-1"] = {{200, standbyLeaseJson("waiting-for-phone")}, {200, standbyLeaseJson("confirmed")}};
    answers["POST /v1/sessions/sess-1/turn-credentials"] = {{200, fullAccessTurnCredentialsJson()}};
    bridge->answer("listSources", Value(ValueList{Value(windowRecord("window:7", "org.example.notes"))}));
    bridge->answer("listApplications", Value(ValueList{}));
    bridge->answer("appIcons", Value(ValueMap{}));
    bridge->answer("focusSource", Value());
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

  // Opens the session's artwork channel (none when the session made none);
  // the native side draws every thumbnail at this geometry version.
  std::shared_ptr<rtc::FakeDataChannel> openArtwork(std::int64_t thumbnailGeometryVersion) {
    auto artwork = engine->lastPeerConnection()->createdChannel("artwork");
    if (!artwork) return nullptr;
    artwork->setState(rtc::DataChannelState::open);
    pump();
    const std::string jpeg = "\xff\xd8 fake jpeg";
    bridge->answer("captureWindowThumbnail", Value(ValueMap{{"geometryVersion", Value(thumbnailGeometryVersion)},
                                                            {"data", Value(Bytes(jpeg.begin(), jpeg.end()))}}));
    return artwork;
  }

  // Lists window:9 beside the selected window:7, which stays selected.
  void listASecondWindow() {
    bridge->answer("validateSelectedSource",
                   Value(ValueMap{{"reason", Value("available")},
                                  {"source", Value(windowRecord("window:7", "org.example.notes"))}}));
    bridge->answer("listSources", Value(ValueList{Value(windowRecord("window:7", "org.example.notes")),
                                                  Value(windowRecord("window:9", "org.example.mail"))}));
    loop.resultOf(controller->refreshSources());
    ASSERT_EQ(state().sources.size(), 2u);
  }
};

}  // namespace orvane::host::testing
