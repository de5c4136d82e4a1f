#include <gtest/gtest.h>

#include "core/async/spawn.h"
#include "core/json.h"
#include "host/controller/testing/selected_window_rig.h"

namespace orvane::host {
namespace {

using namespace std::chrono_literals;
using protocol::ControlMessage;
using protocol::ControlType;
using testing::SelectedWindowRig;
using testing::windowRecord;

// The geometry version of the selected window.
constexpr std::int64_t kGeometry = 3;

Value catalog() {
  return Value(ValueList{Value(ValueMap{{"bundleId", Value("org.example.mail")},
                                        {"name", Value("Mail")},
                                        {"isRunning", Value(false)}})});
}

std::vector<std::string> listedIds(const HostControllerState& state) {
  std::vector<std::string> ids;
  for (const auto& source : state.sources) ids.push_back(source.source.id());
  return ids;
}

// The acknowledgement the phone got for a sequence number, or none.
std::optional<ValueMap> acknowledgementOf(const rtc::FakeDataChannel& channel, std::int64_t sequence) {
  for (const auto& sent : channel.sent()) {
    const auto envelope = parseJson(sent.text).asMap();
    if (envelope.get("kind") != Value("input-ack")) continue;
    const auto& ack = envelope.get("message").asMap();
    if (ack.get("sequence") == Value(sequence)) return ack;
  }
  return std::nullopt;
}

// The phone's window captured through the controller's capture, so that
// remote control is available.
struct CapturingRig : SelectedWindowRig {
  CapturingRig() : SelectedWindowRig(false) { useNativeCapturer(); }

  // The phone selected its window and the peer connection is up.
  void selectAndConnect() {
    selectWindow();
    engine->lastPeerConnection()->setConnectionState(rtc::PeerConnectionState::connected);
    pump();
    ASSERT_TRUE(controller->remoteControlAvailable());
  }
};

TEST(ControlTest, AnApplicationOpenSupersedesARefreshInFlight) {
  CapturingRig rig;
  rig.selectAndConnect();
  rig.bridge->answer("listApplications", catalog());
  rig.bridge->answer("validateSelectedSource",
                     Value(ValueMap{{"reason", Value("available")},
                                    {"source", Value(windowRecord("window:7", "org.example.notes"))}}));
  // The poll's listing waits; every later one answers with the opened window.
  std::optional<Completer<Value>> pollListing;
  rig.bridge->answerWith("listSources", [&pollListing](const Value&) {
    if (!pollListing) {
      pollListing.emplace();
      return pollListing->future();
    }
    return makeReadyFuture(Value(ValueList{Value(windowRecord("window:7", "org.example.notes")),
                                           Value(windowRecord("window:9", "org.example.mail"))}));
  });
  rig.bridge->hold("openApplication");
  rig.advance(3s);
  ASSERT_TRUE(pollListing.has_value());
  rig.sendControl(ControlMessage(2, 0, ControlType::openApplication, ValueMap{{"bundleId", Value("org.example.mail")}}));
  ASSERT_EQ(rig.bridge->callsOf("openApplication").size(), 1u);

  // The listing the poll asked for before the open arrives during it: dropped.
  pollListing->complete(Value(ValueList{Value(windowRecord("window:7", "org.example.notes")),
                                        Value(windowRecord("window:8", "org.example.stale"))}));
  rig.pump();
  EXPECT_EQ(listedIds(rig.state()), std::vector<std::string>{"window:7"});
  // A poll during the open does not refresh the snapshot.
  const auto listings = rig.bridge->callsOf("listSources").size();
  rig.advance(3s);
  EXPECT_EQ(rig.bridge->callsOf("listSources").size(), listings);

  rig.bridge->completeHeld("openApplication");
  rig.pump();
  const auto ack = acknowledgementOf(*rig.control, 2);
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->get("disposition"), Value("applied"));
  // The refresh after the open lists what it opened.
  EXPECT_EQ(listedIds(rig.state()), (std::vector<std::string>{"window:9", "window:7"}));
}

// What happens while an open waits for the application list.
struct OpenInterruption {
  const char* name;
  std::function<void(CapturingRig&)> interrupt;
  // The acknowledgement the open gets; none where the session's queue or
  // its control channel closed with it.
  std::optional<const char*> reason;
};

// A host operation started on this computer that runs until the test ends.
void startHostOperation(CapturingRig& rig) {
  spawn(rig.controller->runBusy([] { return Completer<void>().future(); }));
}

TEST(ControlTest, AnOpenWaitingOnTheApplicationListNeverReachesTheBridgeOnceItMayNotRun) {
  const std::vector<OpenInterruption> cases = {
      {"stop", [](CapturingRig& rig) { spawn(rig.controller->stopHosting()); }, std::nullopt},
      // The stop waits for the operation, and the session with it.
      {"stop during a host operation",
       [](CapturingRig& rig) {
         startHostOperation(rig);
         spawn(rig.controller->stopHosting());
       },
       "remote-control-paused"},
      {"control channel closed", [](CapturingRig& rig) { rig.control->setState(rtc::DataChannelState::closed); },
       std::nullopt},
      {"dispose", [](CapturingRig& rig) { rig.controller->dispose(); }, std::nullopt},
      {"offline",
       [](CapturingRig& rig) {
         rig.path->set({"none"});
         rig.advance(1s);
       },
       "remote-control-paused"},
      {"host operation", startHostOperation, "remote-control-paused"},
      {"accessibility revoked",
       [](CapturingRig& rig) {
         rig.bridge->answer("permissionStatus", Value(ValueMap{{"screenRecording", Value("granted")},
                                                                {"accessibility", Value("denied")}}));
         spawn(rig.controller->refreshPermissions());
       },
       "remote-control-paused"},
      {"screen locked", [](CapturingRig& rig) { rig.systemStatus("screen-locked"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingRig rig;
    rig.selectAndConnect();
    rig.bridge->hold("listApplications");
    rig.sendControl(
        ControlMessage(2, 0, ControlType::openApplication, ValueMap{{"bundleId", Value("org.example.mail")}}));
    ASSERT_FALSE(rig.bridge->callsOf("listApplications").empty());
    c.interrupt(rig);
    rig.pump();
    rig.bridge->completeHeld("listApplications", catalog());
    rig.advance(11s);
    EXPECT_TRUE(rig.bridge->callsOf("openApplication").empty());
    const auto ack = acknowledgementOf(*rig.control, 2);
    if (c.reason) {
      ASSERT_TRUE(ack.has_value());
      EXPECT_EQ(ack->get("reason"), Value(*c.reason));
    } else {
      EXPECT_FALSE(ack.has_value());
    }
  }
}

TEST(ControlTest, NoInputReachesTheBridgeAfterStop) {
  CapturingRig rig;
  rig.selectAndConnect();
  rig.bridge->answer("injectControl", Value());
  rig.sendControl(ControlMessage(2, kGeometry, ControlType::keyDown, ValueMap{{"keyCode", Value(1)}}));
  ASSERT_EQ(rig.bridge->callsOf("injectControl").size(), 1u);
  rig.loop.resultOf(rig.controller->stopHosting());
  rig.pump();
  rig.sendControl(ControlMessage(3, kGeometry, ControlType::keyDown, ValueMap{{"keyCode", Value(2)}}));
  rig.sendControl(ControlMessage(4, kGeometry, ControlType::pointerMove, ValueMap{{"x", Value(0.5)}, {"y", Value(0.5)}}));
  rig.advance(3s);
  EXPECT_EQ(rig.bridge->callsOf("injectControl").size(), 1u);
}

TEST(ControlTest, WhatThePhoneHoldsIsLetGoAtOnceWhenItsConnectionGoes) {
  struct Case {
    const char* what;
    std::function<void(CapturingRig&)> lose;
  } cases[] = {
      {"the control channel closes", [](CapturingRig& rig) { rig.control->setState(rtc::DataChannelState::closed); }},
      {"the peer connection is disconnected",
       [](CapturingRig& rig) {
         rig.engine->lastPeerConnection()->setConnectionState(rtc::PeerConnectionState::disconnected);
       }},
      {"the peer connection failed",
       [](CapturingRig& rig) { rig.engine->lastPeerConnection()->setConnectionState(rtc::PeerConnectionState::failed); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CapturingRig rig;
    rig.selectAndConnect();
    rig.bridge->answer("injectControl", Value());
    rig.sendControl(ControlMessage(2, kGeometry, ControlType::keyDown, ValueMap{{"keyCode", Value(1)}}));
    ASSERT_EQ(rig.bridge->callsOf("injectControl").size(), 1u);
    rig.bridge->clearCalls();
    c.lose(rig);
    // No time passes: the release does not wait for a poll.
    rig.pump();
    EXPECT_FALSE(rig.bridge->callsOf("releaseRemoteInput").empty());
  }
}

TEST(ControlTest, AnInjectionThatCompletesAfterTheSessionClosedReleasesInput) {
  CapturingRig rig;
  rig.selectAndConnect();
  rig.bridge->hold("injectControl");
  rig.sendControl(ControlMessage(2, kGeometry, ControlType::keyDown, ValueMap{{"keyCode", Value(1)}}));
  ASSERT_EQ(rig.bridge->callsOf("injectControl").size(), 1u);
  rig.engine->lastPeerConnection()->setConnectionState(rtc::PeerConnectionState::closed);
  rig.pump();
  ASSERT_FALSE(rig.controller->hasSession());
  rig.bridge->clearCalls();
  rig.bridge->completeHeld("injectControl");
  rig.pump();
  // The key may still be down on the Mac: the dispatch releases it as the
  // injection returns, and the clean-up that waited for the queue once more.
  EXPECT_EQ(rig.bridge->callsOf("releaseRemoteInput").size(), 2u);
  // The closed session's queue acknowledges nothing more.
  EXPECT_FALSE(acknowledgementOf(*rig.control, 2).has_value());
}

}  // namespace
}  // namespace orvane::host
