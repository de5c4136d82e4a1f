// The session's stage, ICE-gathering and health records, and the build's
// WebRTC configuration.
#include "session/webrtc/build_webrtc_configuration.h"
#include "session/webrtc/testing/webrtc_session_test_fixture.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;

// Reduces the fixture's diagnostic records to short lists that can be compared whole. Elapsed
// times and attempts are left out of stages() and checked on the records themselves.
class WebRtcSessionDiagnosticsTest : public testing::WebRtcSessionTest {
 protected:
  // (stage, basis, outcome) of every stage record, oldest first.
  std::vector<std::vector<std::string>> stages() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& fields : fieldsOf("stage")) {
      out.push_back({fields.get("stage").asString(), fields.get("basis").asString(), fields.get("outcome").asString()});
    }
    return out;
  }

  std::vector<std::string> gatheringEvents() const {
    std::vector<std::string> out;
    for (const auto& fields : fieldsOf("ice-gathering")) out.push_back(fields.get("gatheringEvent").asString());
    return out;
  }
};

using Stage = std::vector<std::string>;

// Both measurements start with the offer that follows the hello. The answer comes after 150 ms,
// and the connection after 150 + 250 = 400 ms, so the ICE time counts neither from the answer nor
// from the first check.
TEST_F(WebRtcSessionDiagnosticsTest, EstablishingAConnectionRecordsEachStageOnce) {
  capture->standby = testing::standbyStream();
  activate();
  phoneHello("hello-1");
  loop.advance(150ms);
  phoneAnswer("answer-1");
  pc().setIceConnectionState(rtc::IceConnectionState::checking);
  loop.advance(250ms);
  pc().setIceConnectionState(rtc::IceConnectionState::connected);
  loop.runUntilIdle();

  EXPECT_EQ(stages(), (std::vector<Stage>{{"wss-connect", "operation", "complete"},
                                          {"offer-answer", "operation", "complete"},
                                          {"ice-connected", "negotiation", "complete"}}));
  const auto records = fieldsOf("stage");
  // The order of the fields is checked as well: role comes first.
  EXPECT_EQ(records[0].begin()->first, "role");
  EXPECT_EQ(records[1].get("elapsedMs"), Value(150));
  EXPECT_EQ(records[2].get("elapsedMs"), Value(400));
  EXPECT_EQ(records[2].get("attempt"), Value(1));
}

TEST_F(WebRtcSessionDiagnosticsTest, APhoneRestartEndsTheOldConnectionsMeasurements) {
  capture->standby = testing::standbyStream();
  activate();
  phoneHello("hello-1");
  loop.advance(5s);
  // The changed id makes this hello that of a restarted phone. Both running measurements end as
  // failed at this moment and new ones begin with the next offer.
  phoneHello("hello-2", "fedcba9876543210");
  loop.advance(1s);
  phoneAnswer("answer-1");
  pc().setIceConnectionState(rtc::IceConnectionState::connected);
  loop.runUntilIdle();

  EXPECT_EQ(stages(), (std::vector<Stage>{{"wss-connect", "operation", "complete"},
                                          {"offer-answer", "operation", "failed"},
                                          {"ice-connected", "negotiation", "failed"},
                                          {"offer-answer", "operation", "complete"},
                                          {"ice-connected", "negotiation", "complete"}}));
  const auto records = fieldsOf("stage");
  // The abandoned ICE measurement covers the 5 s up to the second hello. The new one shows 1 s and
  // not 6 s, because it starts afresh there.
  EXPECT_EQ(records[2].get("elapsedMs"), Value(5000));
  EXPECT_EQ(records[4].get("elapsedMs"), Value(1000));
}

TEST_F(WebRtcSessionDiagnosticsTest, AnAnswerThatFailsToApplyEndsBothMeasurements) {
  activate();
  phoneHello("hello-1");
  loop.advance(2s);
  // The failure must be in place before the answer arrives, as the answer is what makes the
  // session set the remote description.
  pc().calls().setMode("setRemoteDescription", rtc::FakeCallLog::Mode::fail,
                       std::make_exception_ptr(StateError("bad answer")));
  phoneAnswer("answer-1");

  EXPECT_EQ(stages(), (std::vector<Stage>{{"wss-connect", "operation", "complete"},
                                          {"offer-answer", "operation", "failed"},
                                          {"ice-connected", "negotiation", "failed"}}));
  // Nothing is left running for the close to finish again.
  loop.resultOf(session->close(SessionCloseReason::local, false));
  // Close marks stages that are still open as failed, so a fourth record would mean that the
  // failed answer had left one running.
  EXPECT_EQ(stages().size(), 3u);
}

TEST_F(WebRtcSessionDiagnosticsTest, AnExpiredRestartOfferEndsItsOfferAnswerMeasurement) {
  connectPeer();
  pc().setConnectionState(rtc::PeerConnectionState::disconnected);
  loop.runUntilIdle();
  loop.advance(2s);
  // Counted only now, so that the records of the first connection stay out of the comparison
  // below.
  const auto before = stages().size();
  loop.advance(WebRtcSession::kRecoveryDeadline);
  ASSERT_TRUE(recorded("ice-restart-answer-timeout"));

  const auto after = stages();
  ASSERT_GT(after.size(), before);
  // Other stages may also end within the deadline, so only the failed offer-answer record is
  // counted, and it must appear exactly once.
  EXPECT_EQ(std::count(after.begin() + static_cast<std::ptrdiff_t>(before), after.end(),
                       Stage{"offer-answer", "operation", "failed"}),
            1);
}

TEST_F(WebRtcSessionDiagnosticsTest, ChecksWithoutAnOfferAreTimedFromTheFirstCheckAndFailuresRecorded) {
  connectPeer();
  // Ends the measurement that began with the offer, so that the checks below have no negotiation
  // to be timed from.
  pc().setIceConnectionState(rtc::IceConnectionState::connected);
  // Later checks (a network change the engine handles itself) start their
  // own measurement; a second checking report does not restart it.
  pc().setIceConnectionState(rtc::IceConnectionState::checking);
  loop.advance(300ms);
  // If this report restarted the measurement, the failure right after it would show 0 ms and not
  // 300.
  pc().setIceConnectionState(rtc::IceConnectionState::checking);
  pc().setIceConnectionState(rtc::IceConnectionState::failed);
  loop.runUntilIdle();

  const auto records = fieldsOf("stage");
  ASSERT_FALSE(records.empty());
  // The basis is ice-checking here, where a connection timed from an offer has negotiation.
  EXPECT_EQ(stages().back(), (Stage{"ice-connected", "ice-checking", "failed"}));
  EXPECT_EQ(records.back().get("elapsedMs"), Value(300));
  // A failed ICE state also writes a gathering record, although no gathering state was reported in
  // this test.
  EXPECT_EQ(gatheringEvents(), (std::vector<std::string>{"connection-failed"}));
}

TEST_F(WebRtcSessionDiagnosticsTest, GatheringRoundsCountTheirOwnCandidates) {
  activate();
  // The first round holds a host and a relay candidate, the second a single server-reflexive one.
  // The relay's transport is written in capitals and must still be recognised as TCP, with tcptype
  // so counted as simultaneousOpen.
  pc().setIceGatheringState(rtc::IceGatheringState::gathering);
  pc().emitIceCandidate(rtc::IceCandidate{"candidate:1 1 udp 2122 10.0.0.2 5000 typ host", "0", 0});
  pc().emitIceCandidate(rtc::IceCandidate{"candidate:2 1 TCP 10 192.0.2.1 443 typ relay tcptype so", "0", 0});
  pc().setIceGatheringState(rtc::IceGatheringState::complete);
  pc().setIceGatheringState(rtc::IceGatheringState::gathering);
  pc().emitIceCandidate(rtc::IceCandidate{"candidate:3 1 udp 1686 198.51.100.4 6000 typ srflx", "0", 0});
  pc().setIceGatheringState(rtc::IceGatheringState::complete);
  loop.runUntilIdle();

  const auto records = fieldsOf("ice-gathering");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].get("generation"), Value(1));
  EXPECT_EQ(records[0].get("total"), Value(2));
  EXPECT_EQ(records[0].get("candidateTypeCounts").asMap().get("relay"), Value(1));
  EXPECT_EQ(records[0].get("relayCandidateTcpTypeCounts").asMap().get("simultaneousOpen"), Value(1));
  EXPECT_EQ(records[0].get("gatheringEvent"), Value("complete"));
  EXPECT_EQ(records[1].get("generation"), Value(2));
  // The counts start again with each round: carried over from the first, the total would be 3.
  EXPECT_EQ(records[1].get("total"), Value(1));
  EXPECT_EQ(records[1].get("candidateTypeCounts").asMap().get("serverReflexive"), Value(1));
}

TEST_F(WebRtcSessionDiagnosticsTest, EstablishmentTimeoutIsRecordedAsGatheringEvent) {
  activate();
  phoneHello("hello-1");
  // No answer is given, so the whole timeout runs out and the session ends as failed.
  loop.advance(WebRtcSession::kEstablishmentTimeout);
  EXPECT_EQ(gatheringEvents(), (std::vector<std::string>{"connection-timeout"}));
  EXPECT_EQ(statuses.back().phase, SessionPhase::failed);
}

TEST_F(WebRtcSessionDiagnosticsTest, HealthIsRecordedAtMostOnceAMinuteWhileSampling) {
  connectPeer();
  // Just short of a minute nothing may be recorded; the two seconds that follow bring the first
  // record.
  loop.advance(58s);
  EXPECT_TRUE(fieldsOf("health").empty());
  loop.advance(2s);
  auto health = fieldsOf("health");
  ASSERT_EQ(health.size(), 1u);
  EXPECT_EQ(health[0].get("final"), Value(false));
  // 31 samples in 60 s fit one at the start and one every two seconds: 1 + 60 / 2.
  EXPECT_EQ(health[0].get("samples"), Value(31));
  EXPECT_EQ(health[0].get("connectedSeconds"), Value(60));

  // Samples stop while the peer is away; the next record follows the next
  // sample at least a minute after the previous record.
  pc().setConnectionState(rtc::PeerConnectionState::disconnected);
  loop.runUntilIdle();
  // The time the peer is away; it comes back below as the longest recovery, 1,500 ms, with one
  // interruption and one recovery.
  loop.advance(1500ms);
  pc().setConnectionState(rtc::PeerConnectionState::connected);
  loop.runUntilIdle();
  // 1.5 + 57 = 58.5 s after the first record is too early for another. Three more seconds make
  // 61.5 s, and the second one is there.
  loop.advance(57s);
  EXPECT_EQ(fieldsOf("health").size(), 1u);
  loop.advance(3s);
  health = fieldsOf("health");
  ASSERT_EQ(health.size(), 2u);
  EXPECT_EQ(health[1].get("connectionInterruptions"), Value(1));
  EXPECT_EQ(health[1].get("connectionRecoveries"), Value(1));
  EXPECT_EQ(health[1].get("maximumRecoveryDurationMs"), Value(1500));
}

TEST_F(WebRtcSessionDiagnosticsTest, CloseFailsOpenStagesAndEndsWithTheFinalRecords) {
  activate();
  phoneHello("hello-1");
  // The phone has not answered yet, so both the offer-answer and the ICE stage are open when the
  // close begins.
  loop.resultOf(session->close(SessionCloseReason::local, false));

  EXPECT_EQ(stages(), (std::vector<Stage>{{"wss-connect", "operation", "complete"},
                                          {"offer-answer", "operation", "failed"},
                                          {"ice-connected", "negotiation", "failed"}}));
  const auto health = fieldsOf("health");
  ASSERT_EQ(health.size(), 1u);
  EXPECT_EQ(health[0].get("final"), Value(true));
  EXPECT_EQ(gatheringEvents(), (std::vector<std::string>{"session-close"}));
  // The health summary comes before the closing gathering record.
  const auto gathering = std::find(records.begin(), records.end(), "ice-gathering");
  // The search stops at the first gathering record and returns that position when it finds no
  // health record before it, so inequality proves the order.
  EXPECT_NE(std::find(records.begin(), gathering, "health"), gathering);
  EXPECT_EQ(flushes, 1);

  // Closing a session that has already ended completes at once, without a second final record or
  // another flush.
  loop.resultOf(session->close());
  EXPECT_EQ(fieldsOf("health").size(), 1u);
  EXPECT_EQ(flushes, 1);
}

TEST_F(WebRtcSessionDiagnosticsTest, SignalingRefreshIsTimedAsAnotherSocketConnect) {
  connect();
  // The future is kept and not waited for, because it cannot complete before the connector accepts
  // the new socket below. Running the loop first lets the connect begin before the clock moves, so
  // that the 80 ms fall inside it.
  auto changing = session->notifyNetworkPathChanged();
  loop.runUntilIdle();
  loop.advance(80ms);
  connector->accept();
  loop.resultOf(changing);
  EXPECT_EQ(stages(), (std::vector<Stage>{{"wss-connect", "operation", "complete"},
                                          {"wss-connect", "operation", "complete"}}));
  const auto refresh = fieldsOf("stage").back();
  // The two stage entries look the same; the attempt number tells the refresh from the first
  // connect, and its time covers only its own 80 ms.
  EXPECT_EQ(refresh.get("attempt"), Value(2));
  EXPECT_EQ(refresh.get("elapsedMs"), Value(80));
}

TEST(BuildWebRtcConfigurationTest, AddsNothingOfItsOwn) {
  const std::vector<protocol::IceServer> servers{
      protocol::IceServer({"turn:turn.example.test:3478"}, "user", "secret")};
  // The servers come back unchanged, and an empty list stays empty: the build has no servers of
  // its own to add.
  EXPECT_EQ(resolveBuildIceServers(servers), servers);
  EXPECT_TRUE(resolveBuildIceServers({}).empty());
  EXPECT_EQ(resolveBuildIceTransportPolicy(), "all");
  // This loop is never run, so the initialization has to be complete by the time the call returns.
  FakeLoop loop;
  EXPECT_TRUE(initializeBuildWebRtc().isDone());
}

}  // namespace
}  // namespace orvane::session
