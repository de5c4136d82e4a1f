// An active session whose phone selected a window: the standby lease
// confirmed, the control channel open and "window:7" selected through a
// real "source.select" control packet.
#pragma once

#include <memory>
#include <string>

#include "host/controller/testing/hosting_rig.h"
#include "protocol/control_message.h"

namespace orvane::host::testing {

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
};

}  // namespace orvane::host::testing
