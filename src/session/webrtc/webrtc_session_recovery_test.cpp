/*
 * Drives a session through outages, restarts, source switches and closing, with a fake engine and
 * sockets and a loop whose time the tests advance by hand. A test brings the session to some
 * state, changes the fake connection or delivers a message from the phone, moves the clock, and
 * then checks statuses, log records and sent envelopes. State changes are followed by running the
 * loop before their effects are checked. Many time checks come in pairs, one just before a limit
 * and one at it, so a timer that fires early fails as well as one that fires late.
 */
#include "session/webrtc/testing/webrtc_session_test_fixture.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using protocol::ProtocolEnvelope;
using protocol::SignalType;

class WebRtcSessionRecoveryTest : public testing::WebRtcSessionTest {
 protected:
  // Offers sent on every socket the transport opened, restart offers only.
  std::size_t restartOffers() const {
    // Looks through the sockets of all requests, because a signaling refresh opens a new one and
    // later offers go out there.
    std::size_t count = 0;
    for (const auto& request : connector->requests()) {
      // A request without a socket has nothing sent to count.
      if (!request->socket) continue;
      for (const auto& text : request->socket->sent()) {
        const auto envelope = ProtocolEnvelope::fromJson(parseJson(text).asMap());
        // The presence of the key marks a restart offer; its value is not looked at.
        if (envelope.type() == SignalType::offer && envelope.payload().contains("iceRestart")) ++count;
      }
    }
    return count;
  }

  // Running the loop lets the session handle the report, so callers can check the status straight
  // away.
  void disconnectPeer() {
    pc().setConnectionState(rtc::PeerConnectionState::disconnected);
    loop.runUntilIdle();
  }

  // Counts exact matches over the statuses so far, which lets tests prove that a message came once
  // and not merely that it came.
  std::size_t countMessage(std::string_view message) const {
    const auto all = messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
  }
};

// Follows one outage from the drop to full recovery.
TEST_F(WebRtcSessionRecoveryTest, InterruptionRestartsIceAfterTwoSecondsAndRecovers) {
  connectPeer();
  disconnectPeer();
  EXPECT_EQ(statuses.back().message, "Restoring the connection…");
  // 1900 ms and then 100 ms enclose the 2 s delay before the first restart.
  loop.advance(1900ms);
  EXPECT_EQ(pc().calls().count("restartIce"), 0u);
  loop.advance(100ms);
  EXPECT_EQ(pc().calls().count("restartIce"), 1u);
  EXPECT_EQ(restartOffers(), 1u);
  EXPECT_EQ(pc().calls().last("createOffer")->arguments().asMap().get("iceRestart"), Value(true));

  // The answer has to come before the connected state: with the restart offer still unanswered, a
  // connected report would neither stop the deadline nor emit "Connected".
  phoneAnswer("restart-answer");
  pc().setConnectionState(rtc::PeerConnectionState::connected);
  loop.runUntilIdle();
  EXPECT_EQ(statuses.back().message, "Connected");
  // Well past the 90 s recovery deadline, so a deadline left running would show up here.
  loop.advance(120s);
  EXPECT_EQ(countMessage("Could not restore the WebRTC connection"), 0u);
}

// Checks that one outage uses up one deadline and the next outage gets a full one.
TEST_F(WebRtcSessionRecoveryTest, RecoveryDeadlineFiresAndIsArmedAgainForTheNextInterruption) {
  connectPeer();
  // Every engine restart fails, so no restart offer is made and the message below comes from the
  // recovery deadline, not from an offer's expiry.
  pc().calls().setMode("restartIce", rtc::FakeCallLog::Mode::fail, std::make_exception_ptr(StateError("no ice")));
  disconnectPeer();
  loop.advance(89s);
  EXPECT_EQ(countMessage("Could not restore the WebRTC connection"), 0u);
  loop.advance(1s);
  EXPECT_EQ(countMessage("Could not restore the WebRTC connection"), 1u);
  // The failed attempts run out within the 90 s and report this once; the deadline keeps running
  // after that.
  EXPECT_EQ(countMessage("Could not restart the WebRTC connection"), 1u);

  // The fired deadline was cleared: the next episode gets its own.
  pc().calls().setMode("restartIce", rtc::FakeCallLog::Mode::complete);
  // Resets the attempt count as well, so the second outage starts with all its tries.
  pc().setConnectionState(rtc::PeerConnectionState::connected);
  loop.runUntilIdle();
  disconnectPeer();
  loop.advance(90s);
  // The count runs over the whole test: one message from each outage.
  EXPECT_EQ(countMessage("Could not restore the WebRTC connection"), 2u);
}

// Compares the two limits, 20 s without TURN and 45 s with it. The upper-case scheme in the second
// case also checks that letter case does not matter.
TEST_F(WebRtcSessionRecoveryTest, EstablishmentTimeoutDependsOnTurnServers) {
  struct Case {
    std::vector<protocol::IceServer> servers;
    std::chrono::seconds limit;
  };
  const std::vector<Case> cases = {
      {{protocol::IceServer({"stun:stun.example.test:3478"})}, 20s},
      {{protocol::IceServer({"TURNS:turn.example.test:443"}, "user", "secret")}, 45s},
  };
  for (const auto& c : cases) {
    // Each case gets a session of its own, and the statuses are cleared so the failure of the case
    // before is not counted again.
    TearDown();
    statuses.clear();
    buildSession(c.servers);
    activate();
    // The phone says hello but sends no answer, so the connection stays unestablished until the
    // limit.
    phoneHello("hello-1");
    loop.advance(c.limit - 1s);
    EXPECT_EQ(countMessage("Could not establish the WebRTC connection"), 0u);
    loop.advance(1s);
    EXPECT_EQ(countMessage("Could not establish the WebRTC connection"), 1u);
  }
}

// A TURN server added after 10 s extends the limit from 20 s to 45 s, counted from the start and
// not from the update.
TEST_F(WebRtcSessionRecoveryTest, AddingATurnServerMovesTheEstablishmentDeadline) {
  activate();
  phoneHello("hello-1");
  loop.advance(10s);
  loop.resultOf(session->updateIceServers({protocol::IceServer({"turn:turn.example.test:3478"}, "u", "p")}, false));
  EXPECT_EQ(pc().calls().count("setConfiguration"), 1u);
  // 10 s and 34 s make 44 s: the old 20 s limit has passed without a failure, and the new one is a
  // second away.
  loop.advance(34s);
  EXPECT_EQ(countMessage("Could not establish the WebRTC connection"), 0u);
  loop.advance(1s);
  EXPECT_EQ(countMessage("Could not establish the WebRTC connection"), 1u);

  try {
    // An empty list is an error, not a way to remove the servers.
    loop.resultOf(session->updateIceServers({}, false));
    ADD_FAILURE() << "an empty list was taken";
  } catch (const ArgumentError& error) {
    EXPECT_THAT(error.message(), ::testing::HasSubstr("ICE servers are required"));
  }
}

// Leaves a restart offer unanswered and follows its resends, which come 2, 4 and 8 s after one
// another, up to its expiry.
TEST_F(WebRtcSessionRecoveryTest, UnansweredRestartOfferIsResentThenExpires) {
  connectPeer();
  disconnectPeer();
  loop.advance(2s);
  ASSERT_EQ(restartOffers(), 1u);
  // Taken before the resends, so the extra request seen below can be put down to the second one.
  const auto requestsBefore = connector->requests().size();
  loop.advance(2s);
  EXPECT_EQ(restartOffers(), 2u);
  loop.advance(4s);
  // The second resend refreshes the signaling socket first.
  ASSERT_EQ(connector->requests().size(), requestsBefore + 1);
  // The second resend waits for the new socket; the third offer in total appears once the
  // connection is accepted.
  connector->accept();
  loop.runUntilIdle();
  EXPECT_EQ(restartOffers(), 3u);
  loop.advance(8s);
  EXPECT_EQ(restartOffers(), 4u);
  // Resending does not extend the offer's life, because its age is measured from when it was
  // created.
  loop.advance(90s);
  EXPECT_THAT(messages(), ::testing::Contains("Could not restore the WebRTC connection"));
  EXPECT_TRUE(recorded("ice-restart-answer-timeout"));
}

// Two restart requests one second apart lead to a single restart.
TEST_F(WebRtcSessionRecoveryTest, PhoneRestartRequestsAreThrottled) {
  connectPeer();
  deliver(fromPhone(SignalType::ping, ValueMap{{"requestIceRestart", true}}, "ping-1"));
  EXPECT_THAT(messages(), ::testing::Contains("Network changed. Restoring connection…"));
  EXPECT_EQ(restartOffers(), 1u);
  // Without this answer the second request would take the path that repeats the pending offer and
  // would not reach the throttle.
  phoneAnswer("answer-restart");
  loop.advance(1s);
  deliver(fromPhone(SignalType::ping, ValueMap{{"requestIceRestart", true}}, "ping-2"));
  EXPECT_TRUE(recorded("peer-network-restart-throttled"));
  EXPECT_EQ(restartOffers(), 1u);
}

// With signaling connected but no phone yet, a network change renews the socket and shows no
// reconnecting status.
TEST_F(WebRtcSessionRecoveryTest, NetworkChangeWithoutPeerConnectionOnlyRefreshesSignaling) {
  connect();
  auto changing = session->notifyNetworkPathChanged();
  // Lets the session request its new socket, so that there is one to accept.
  loop.runUntilIdle();
  connector->accept();
  loop.resultOf(changing);
  EXPECT_TRUE(recorded("signaling-refresh-complete"));
  EXPECT_TRUE(engine->peerConnections().empty());
  EXPECT_THAT(messages(), ::testing::Not(::testing::Contains("Network changed. Restoring connection…")));
}

// Sampling starts on connecting, stops on a drop and starts again on the next connection.
TEST_F(WebRtcSessionRecoveryTest, StatisticsAreSampledOnlyWhileConnected) {
  std::vector<ConnectionDiagnostics> samples;
  auto subscription = session->diagnostics().listen([&](const ConnectionDiagnostics& d) { samples.push_back(d); });
  connectPeer();
  const auto atConnect = pc().calls().count("getStats");
  EXPECT_EQ(atConnect, 1u);
  loop.advance(4s);
  // One sample at the start and one every 2 s give three after 4 s.
  EXPECT_EQ(pc().calls().count("getStats"), atConnect + 2);
  EXPECT_EQ(samples.size(), 3u);

  disconnectPeer();
  // The drop publishes one more value, the initial one, so listeners do not keep showing old
  // figures.
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples.back(), ConnectionDiagnostics::initial());
  const auto afterStop = pc().calls().count("getStats");
  loop.advance(1900ms);
  EXPECT_EQ(pc().calls().count("getStats"), afterStop);

  pc().setConnectionState(rtc::PeerConnectionState::connected);
  loop.runUntilIdle();
  const auto beforeClose = samples.size();
  loop.resultOf(session->close());
  // Closing publishes no such reset, unlike the drop above.
  EXPECT_EQ(samples.size(), beforeClose);
}

// Checks that the video sender is refreshed after an answered restart if video is expected, and
// left alone if not.
TEST_F(WebRtcSessionRecoveryTest, AnsweredRestartOfferPulsesTheVideoOnlyWhenExpected) {
  for (const bool expected : {true, false}) {
    TearDown();
    statuses.clear();
    records.clear();
    buildSession({});
    connectPeer();
    session->setVideoExpected(expected);
    disconnectPeer();
    loop.advance(2s);
    // Taken just before the answer, so earlier parameter changes do not count.
    const auto before = pc().calls().count("setParameters");
    phoneAnswer("restart-answer");
    loop.advance(1s);
    // Four parameter calls belong to the two completed pulses counted below, so each pulse makes
    // two.
    EXPECT_EQ(pc().calls().count("setParameters") - before, expected ? 4u : 0u);
    EXPECT_EQ(std::count(records.begin(), records.end(), "video-sender-refresh-pulse-complete"), expected ? 2 : 0);
  }
}

// Close.

TEST_F(WebRtcSessionRecoveryTest, CloseTellsThePhoneAndEndsEverythingOnce) {
  // Closing sends the hang-up, releases connection, socket and capture, and reports one closed
  // status; a second close adds nothing.
  connectPeer();
  auto& connection = pc();
  loop.resultOf(session->close());
  EXPECT_EQ(sentTypes().back(), SignalType::hangUp);
  EXPECT_TRUE(connection.closed());
  EXPECT_TRUE(connection.disposed());
  EXPECT_TRUE(socket->ended());
  EXPECT_EQ(capture->disposals, 1);
  EXPECT_EQ(statuses.back(), (SessionStatus{SessionPhase::closed, "Session closed", SessionCloseReason::local}));
  EXPECT_EQ(countMessage("Session closed"), 1u);
  loop.resultOf(session->close());
  EXPECT_EQ(countMessage("Session closed"), 1u);
}

// A second close must not finish early, or its caller would believe the resources are free while
// the first is still at work.
TEST_F(WebRtcSessionRecoveryTest, ACloseDuringAnotherEndsOnlyWhenThatOneHas) {
  connectPeer();
  auto& connection = pc();
  // Holds the first close at its first data channel until the test lets it go on.
  connection.calls().setMode("closeDataChannel", rtc::FakeCallLog::Mode::hold);
  auto first = session->close(SessionCloseReason::local, false);
  loop.runUntilIdle();
  auto second = session->close();
  loop.runUntilIdle();
  EXPECT_FALSE(second.isDone());
  // The socket is still open here, which shows that it is ended after the channels.
  EXPECT_FALSE(socket->ended());

  // The channels are closed one after another, so each call has to be completed before the next
  // exists for last() to find.
  for (int channel = 0; channel < 3; ++channel) {
    connection.calls().last("closeDataChannel")->complete();
    loop.runUntilIdle();
  }
  ASSERT_TRUE(second.isDone());
  EXPECT_TRUE(first.isDone());
  EXPECT_TRUE(connection.disposed());
  EXPECT_TRUE(socket->ended());
  // Both calls end with one status between them.
  EXPECT_EQ(statuses.back(), (SessionStatus{SessionPhase::closed, "Session closed", SessionCloseReason::local}));
  EXPECT_EQ(countMessage("Session closed"), 1u);
}

// A failing channel and a failing dispose must not stop the remaining steps of the close.
TEST_F(WebRtcSessionRecoveryTest, FailingStepsDoNotLeaveTheSocketOpen) {
  connectPeer();
  auto& connection = pc();
  connection.calls().setMode("closeDataChannel", rtc::FakeCallLog::Mode::fail,
                             std::make_exception_ptr(StateError("channel stuck")));
  connection.calls().setMode("dispose", rtc::FakeCallLog::Mode::fail,
                             std::make_exception_ptr(StateError("engine stuck")));
  auto closing = session->close(SessionCloseReason::local, false);
  loop.runUntilIdle();
  try {
    closing.get();
    ADD_FAILURE() << "the failure was not reported";
  } catch (const StateError& error) {
    // Of the two errors, the caller gets the first; the one from dispose does not replace it.
    EXPECT_EQ(error.message(), "channel stuck");
  }
  // Every channel is closed although the first one failed.
  std::vector<std::string> closedLabels;
  for (const auto& call : connection.calls().calls()) {
    if (call->method() == "closeDataChannel") closedLabels.push_back(call->arguments().asMap().get("label").asString());
  }
  EXPECT_EQ(closedLabels, (std::vector<std::string>{"control", "pointer", "artwork"}));
  EXPECT_TRUE(connection.closed());
  EXPECT_TRUE(socket->ended());
  EXPECT_EQ(capture->disposals, 1);
  EXPECT_EQ(statuses.back().phase, SessionPhase::closed);
  // The transport stays closed: no reconnect attempt follows.
  const auto requests = connector->requests().size();
  // Long enough for a reconnect to show if closing had not stopped the transport.
  loop.advance(30s);
  EXPECT_EQ(connector->requests().size(), requests);
}

// Two sessions share one capture, and the older is closed after the newer has been activated.
TEST_F(WebRtcSessionRecoveryTest, LateCloseOfAnOldSessionKeepsTheNewerSessionsStreams) {
  capture->standby = testing::standbyStream();
  activate();
  auto oldSession = session;
  auto oldSocket = socket;
  // Ends the old session's subscription before the fixture builds the second session.
  statusSubscription.cancel();
  buildSession({});
  activate();
  loop.resultOf(oldSession->close());
  EXPECT_EQ(capture->disposals, 0);
  // The old session did ask for disposal under its number 1, but the capture ignored that because
  // a newer session was using it.
  EXPECT_EQ(capture->disposeRequests, (std::vector<std::uint64_t>{1}));
  loop.resultOf(session->close());
  // The newer session's own close does release the capture.
  EXPECT_EQ(capture->disposals, 1);
}

// A closed state the session did not ask for is reported with the transport reason, which tells it
// apart from a local close.
TEST_F(WebRtcSessionRecoveryTest, PeerConnectionClosedByTheEngineEndsWithTransportReason) {
  connectPeer();
  pc().setConnectionState(rtc::PeerConnectionState::closed);
  loop.runUntilIdle();
  EXPECT_EQ(statuses.back().closeReason, SessionCloseReason::transport);
}

// Video source.

TEST_F(WebRtcSessionRecoveryTest, SourceSwitchInPlaceAndClear) {
  // This connection already has a video track, so the new source can replace it without a new
  // negotiation.
  connectPeer();
  protocol::RemoteSource::Fields fields;
  fields.id = "window:7";
  fields.name = "Editor";
  fields.frame = protocol::RemoteRect(0, 0, 10, 10);
  loop.resultOf(session->switchSource(protocol::RemoteSource(fields), [] { return true; }));
  EXPECT_TRUE(recorded("video-track-source-switched-in-place"));
  // The count stays at one: no second peer connection was built.
  EXPECT_EQ(engine->peerConnections().size(), 1u);
  auto control = pc().createdChannel("control");
  // The control channel wraps each message, so the payload sits one level down, under "message".
  auto changed = parseJson(control->sent().back().text).asMap().get("message").asMap().get("payload").asMap();
  EXPECT_EQ(changed.get("source").asMap().get("id"), Value("window:7"));

  loop.resultOf(session->clearSource("gone"));
  changed = parseJson(control->sent().back().text).asMap().get("message").asMap().get("payload").asMap();
  // Clearing tells the phone with an explicit null source along with the reason.
  EXPECT_EQ(changed, (ValueMap{{"source", nullptr}, {"reason", "gone"}}));
  EXPECT_EQ(capture->stops, 1);
}

// Connected signaling alone gives no video sender, so a switch must fail and not appear to work.
TEST_F(WebRtcSessionRecoveryTest, SourceSwitchWithoutVideoSenderFails) {
  connect();
  try {
    loop.resultOf(session->switchSource(protocol::RemoteSource({}), [] { return true; }));
    ADD_FAILURE() << "switched without a sender";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "The host video sender is unavailable");
  }
}

// No standby stream is set up here, so there is no track to replace and the switch has to build a
// new peer connection.
TEST_F(WebRtcSessionRecoveryTest, SourceSwitchWithoutStandbyTrackRebuildsThePeerConnection) {
  activate();
  phoneHello("hello-1");
  phoneAnswer("answer-1");
  pc().createdChannel("control")->setState(rtc::DataChannelState::open);
  pc().setConnectionState(rtc::PeerConnectionState::connected);
  loop.runUntilIdle();
  // Keeps hold of the first connection, as pc() is used for the second one further down.
  auto& first = pc();
  // Collects the endpoint id of each hello sent so far, to compare them before and after the
  // rebuild.
  const auto hellos = [this] {
    std::vector<std::string> endpoints;
    for (const auto& envelope : sent()) {
      if (envelope.type() != SignalType::hello) continue;
      endpoints.push_back(envelope.payload().get("endpointInstanceId").asString());
    }
    return endpoints;
  };
  ASSERT_EQ(hellos().size(), 1u);

  protocol::RemoteSource::Fields fields;
  fields.id = "window:9";
  fields.name = "Terminal";
  fields.frame = protocol::RemoteRect(0, 0, 10, 10);
  auto switching = session->switchSource(protocol::RemoteSource(fields), [] { return true; });
  loop.runUntilIdle();
  ASSERT_EQ(engine->peerConnections().size(), 2u);
  EXPECT_TRUE(first.closed());
  EXPECT_TRUE(recorded("video-track-peer-rebuild-start"));
  ASSERT_EQ(hellos().size(), 2u);
  // The rebuilt side announces itself under a new id, so the two hellos can be told apart.
  EXPECT_NE(hellos()[1], hellos()[0]);
  EXPECT_FALSE(switching.isDone());

  // The phone answers the new hello; the host offers the captured track.
  phoneHello("hello-2");
  phoneAnswer("answer-2");
  pc().createdChannel("control")->setState(rtc::DataChannelState::open);
  loop.advance(100ms);
  // An open control channel is not enough; the switch ends after the new connection also reports
  // connected.
  EXPECT_FALSE(switching.isDone());
  pc().setConnectionState(rtc::PeerConnectionState::connected);
  loop.advance(100ms);
  loop.resultOf(switching);
  EXPECT_TRUE(recorded("video-track-peer-rebuild-complete"));
  EXPECT_FALSE(recorded("video-track-source-switched-in-place"));
  auto changed = parseJson(pc().createdChannel("control")->sent().back().text)
                     .asMap().get("message").asMap().get("payload").asMap();
  EXPECT_EQ(changed.get("source").asMap().get("id"), Value("window:9"));
}

// The phone does not react to the rebuild, so the switch has to end by itself, after a time that
// depends on TURN as for a first connection.
TEST_F(WebRtcSessionRecoveryTest, VideoRebuildWithoutThePhoneTimesOut) {
  for (const bool withTurn : {false, true}) {
    TearDown();
    records.clear();
    std::vector<protocol::IceServer> servers;
    if (withTurn) servers.push_back(protocol::IceServer({"turn:turn.example.test:3478"}, "user", "secret"));
    buildSession(servers);
    activate();
    auto switching = session->switchSource(protocol::RemoteSource({}), [] { return true; });
    const auto limit = withTurn ? WebRtcSession::kEstablishmentTimeoutWithTurn : WebRtcSession::kEstablishmentTimeout;
    // Stops 100 ms short of the limit; the next step goes 100 ms past it.
    loop.advance(limit - 100ms);
    EXPECT_FALSE(switching.isDone()) << "with TURN: " << withTurn;
    loop.advance(200ms);
    try {
      switching.get();
      ADD_FAILURE() << "the rebuild did not time out, with TURN: " << withTurn;
    } catch (const StateError& error) {
      EXPECT_EQ(error.message(), "The video peer rebuild timed out");
    }
  }
}

// Refreshed ICE servers.

TEST_F(WebRtcSessionRecoveryTest, RefreshedIceServersRestartIceWithAFreshOffer) {
  // The negotiation is complete, so the first try finds a stable state and the restart happens at
  // once.
  connectPeer();
  std::vector<protocol::IceServer> servers{protocol::IceServer({"turn:turn.example.test:3478"}, "user", "secret")};
  loop.resultOf(session->updateIceServers(servers, true));
  EXPECT_EQ(pc().calls().count("setConfiguration"), 1u);
  EXPECT_EQ(pc().calls().count("restartIce"), 1u);
  EXPECT_EQ(restartOffers(), 1u);
}

TEST_F(WebRtcSessionRecoveryTest, RefreshedIceServersWaitForAStableNegotiation) {
  // answeredAfter: when the phone's answer ends the running negotiation;
  // none: it never does, and the third try gives up.
  struct Case {
    // 300 ms falls between the first and second try, and 1200 ms between the second and third, so
    // the restart comes from a different try in each case.
    std::optional<std::chrono::milliseconds> answeredAfter;
    bool restarted;
  };
  for (const Case& c : {Case{300ms, true}, Case{1200ms, true}, Case{std::nullopt, false}}) {
    TearDown();
    buildSession({});
    capture->standby = testing::standbyStream();
    activate();
    // Leaves the first offer unanswered, which keeps the signaling state from being stable.
    phoneHello("hello-1");
    const auto offersBefore = restartOffers();
    std::vector<protocol::IceServer> servers{protocol::IceServer({"stun:stun.example.test:3478"})};
    auto updating = session->updateIceServers(servers, true);
    loop.runUntilIdle();
    // The new configuration is in place, but the restart is held back while the offer is open.
    EXPECT_EQ(pc().calls().count("restartIce"), 0u);
    if (c.answeredAfter) {
      loop.advance(*c.answeredAfter);
      phoneAnswer("answer-1");
    }
    // Tries at 0, 0.5 s and 1.5 s; giving up at 3 s.
    for (int step = 0; step < 40 && !updating.isDone(); ++step) loop.advance(100ms);
    // The loop above allows 4 s, one second more than the three tries need before giving up.
    ASSERT_TRUE(updating.isDone());
    EXPECT_EQ(pc().calls().count("restartIce"), c.restarted ? 1u : 0u);
    EXPECT_EQ(restartOffers() - offersBefore, c.restarted ? 1u : 0u);
    if (c.restarted) {
      EXPECT_FALSE(updating.hasError());
    } else {
      try {
        updating.get();
        ADD_FAILURE() << "the refresh did not give up";
      } catch (const StateError& error) {
        EXPECT_EQ(error.message(), "Could not apply refreshed ICE credentials");
      }
    }
  }
}

}  // namespace
}  // namespace orvane::session
