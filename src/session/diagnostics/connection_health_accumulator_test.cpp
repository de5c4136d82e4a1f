/*
 * Drives a ConnectionHealthAccumulator on a fake clock and checks the snapshot it yields and the
 * JSON made from that. Two kinds of input go in: samples through record, which feed the counters
 * and extremes, and markConnected, markInterrupted and markClosed, which feed the connection
 * times. The fixture's next moves the clock before it stamps a sample, because record refuses a
 * sample that is not later than the one before. The last test checks roundToTenth by itself.
 */
#include "session/diagnostics/connection_health_accumulator.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;

class ConnectionHealthAccumulatorTest : public ::testing::Test {
 protected:
  // A sample taken now, after moving the clock by one second.
  ConnectionDiagnostics next(ConnectionRoute route = ConnectionRoute::direct,
                             VideoFlowState flow = VideoFlowState::flowing) {
    loop.advance(1s);
    ConnectionDiagnostics sample;
    sample.sampledAt = utcNow();
    sample.route = route;
    sample.videoFlow = flow;
    sample.quality = ConnectionQuality::good;
    return sample;
  }

  // Declared before health, so the loop is in place while the accumulator is constructed and
  // destroyed.
  FakeLoop loop;
  ConnectionHealthAccumulator health;
};

TEST_F(ConnectionHealthAccumulatorTest, CountsOnlyLaterSamples) {
  // The initial diagnostics are refused and add nothing to the sample count checked at the end.
  EXPECT_FALSE(health.record(ConnectionDiagnostics::initial()));
  auto sample = next();
  EXPECT_TRUE(health.record(sample));
  // An equal time is refused as well: a sample must be strictly later than the last accepted one.
  EXPECT_FALSE(health.record(sample));
  auto earlier = sample;
  earlier.sampledAt -= 1ms;
  EXPECT_FALSE(health.record(earlier));
  EXPECT_EQ(health.snapshot().samples, 1);
}

TEST_F(ConnectionHealthAccumulatorTest, AnInterruptionAndItsRecoveryAreTimed) {
  health.markConnected(utcNow());
  loop.advance(10s);
  health.markInterrupted();
  loop.advance(1500ms);
  health.markConnected(utcNow());
  loop.advance(5s);
  health.markClosed();

  const auto snapshot = health.snapshot();
  EXPECT_EQ(snapshot.connectionInterruptions, 1);
  EXPECT_EQ(snapshot.connectionRecoveries, 1);
  // 10 s before the interruption plus 5 s after it; the 1.5 s gap does not count as connected.
  EXPECT_EQ(snapshot.connectedSeconds, 15);
  // Observed time runs on through the gap: 10 + 1.5 + 5 = 16.5 s, cut to 16 whole seconds.
  EXPECT_EQ(snapshot.observedSeconds, 16);
  const auto json = snapshot.toJson();
  // With a single recovery the average and the maximum are both 1500 ms. The average is a real and
  // the maximum an integer, hence the two forms of Value.
  EXPECT_EQ(json.get("averageRecoveryDurationMs"), Value(1500.0));
  EXPECT_EQ(json.get("maximumRecoveryDurationMs"), Value(1500));
}

TEST_F(ConnectionHealthAccumulatorTest, RepeatedOrUnmatchedEventsChangeNothing) {
  // Nothing is connected yet, so there is no connection that could be interrupted.
  health.markInterrupted();
  EXPECT_EQ(health.snapshot().connectionInterruptions, 0);
  const auto start = utcNow();
  health.markConnected(start);
  loop.advance(3s);
  health.markConnected(utcNow());
  // The first connection is no recovery, and the second report did not
  // restart the connected interval.
  const auto snapshot = health.snapshot();
  EXPECT_EQ(snapshot.connectionRecoveries, 0);
  EXPECT_FALSE(snapshot.averageRecoveryDurationMs);
  // The interval is still open here; snapshot counts it up to the present without waiting for
  // markClosed.
  EXPECT_EQ(snapshot.connectedSeconds, 3);
  EXPECT_FALSE(snapshot.toJson().contains("averageRecoveryDurationMs"));
}

TEST_F(ConnectionHealthAccumulatorTest, CountsRouteChangesBetweenKnownRoutesOnly) {
  for (auto route :
       {ConnectionRoute::relay, ConnectionRoute::unknown, ConnectionRoute::relay, ConnectionRoute::direct}) {
    health.record(next(route));
  }
  const auto snapshot = health.snapshot();
  // Of the three steps in this sequence two touch unknown; only the last, relay to direct, has a
  // known route on both sides.
  EXPECT_EQ(snapshot.routeChanges, 1);
  EXPECT_EQ(snapshot.routeRelay, 2);
  EXPECT_EQ(snapshot.routeUnknown, 1);
  EXPECT_EQ(snapshot.routeDirect, 1);
  // A relay sample without a known transport counts as "unknown".
  EXPECT_EQ(snapshot.relayUnknown, 2);
}

TEST_F(ConnectionHealthAccumulatorTest, CountsAStallEventWhenAStallBegins) {
  using F = VideoFlowState;
  for (auto flow : {F::stalled, F::stalled, F::stalled}) health.record(next(ConnectionRoute::direct, flow));
  // A run of stalled samples is one event, and the very first sample can already begin it.
  EXPECT_EQ(health.snapshot().stallEvents, 1);
  for (auto flow : {F::flowing, F::stalled}) health.record(next(ConnectionRoute::direct, flow));
  // The flowing sample ended the first stall, so the stalled one after it begins a second.
  EXPECT_EQ(health.snapshot().stallEvents, 2);
  // Unlike the events, the samples are counted one by one: three in the first run and one in the
  // second.
  EXPECT_EQ(health.snapshot().videoStalled, 4);
}

TEST_F(ConnectionHealthAccumulatorTest, KeepsExtremesAndMinimaOfFlowingSamplesOnly) {
  auto flowing = next();
  flowing.bitrateKbps = 900;
  flowing.framesPerSecond = 29.97;
  flowing.roundTripTimeMs = 41.25;
  // Negative, so it must not be kept as a maximum; the key is expected to be absent below.
  flowing.jitterMs = -1;
  health.record(flowing);
  auto waiting = next(ConnectionRoute::direct, VideoFlowState::waiting);
  // This and the frame rate are lower than the flowing sample's values, so they would show up as
  // the minima if waiting samples were considered.
  waiting.bitrateKbps = 10;
  waiting.framesPerSecond = 1;
  // Maxima do not depend on the video flow, so the loss of this waiting sample is kept.
  waiting.packetLossPercent = 2.34;
  health.record(waiting);

  const auto json = health.snapshot().toJson();
  EXPECT_EQ(json.get("minimumVideoBitrateKbps"), Value(900));
  EXPECT_EQ(json.get("minimumFramesPerSecond"), Value(30.0));
  // 41.25 is a half at the second decimal place and goes up, while the 2.34 below goes down to
  // 2.3.
  EXPECT_EQ(json.get("maximumRoundTripTimeMs"), Value(41.3));
  EXPECT_EQ(json.get("maximumPacketLossPercent"), Value(2.3));
  EXPECT_FALSE(json.contains("maximumJitterMs"));
}

TEST_F(ConnectionHealthAccumulatorTest, WritesTheRecordFieldsInOrder) {
  auto sample = next(ConnectionRoute::relay);
  sample.relayTransport = ConnectionRelayTransport::tls443;
  health.record(sample);
  std::vector<std::string> keys;
  const auto json = health.snapshot().toJson();
  // Iteration follows the order in which toJson wrote the fields. The sample carries no
  // measurements and there was no recovery, so the optional fields are missing from the list.
  for (const auto& [key, value] : json) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"observedSeconds", "connectedSeconds", "samples", "routeSamples",
                                            "relayTransportSamples", "qualitySamples", "videoSamples", "stallEvents",
                                            "routeChanges", "connectionInterruptions", "connectionRecoveries",
                                            "networkPathRenderedFrameRecoveries", "sourceSwitchRenderedFrames",
                                            "controlAcknowledgements", "sourceSelectionAcknowledgements"}));
  EXPECT_EQ(json.get("relayTransportSamples"),
            Value(ValueMap{{"udp", 0}, {"tcp", 0}, {"tls", 0}, {"tls443", 1}, {"unknown", 0}}));
  EXPECT_EQ(json.get("qualitySamples"), Value(ValueMap{{"good", 1}, {"degraded", 0}, {"poor", 0}, {"unknown", 0}}));
  EXPECT_EQ(json.get("videoSamples"), Value(ValueMap{{"inactive", 0}, {"waiting", 0}, {"flowing", 1}, {"stalled", 0}}));
}

TEST(RoundToTenthTest, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(roundToTenth(29.97), 30.0);
  // 0.25 * 10 is exactly 2.5 in binary, a true half, so this and the negative case show the
  // direction of rounding.
  EXPECT_EQ(roundToTenth(0.25), 0.3);
  EXPECT_EQ(roundToTenth(-0.25), -0.3);
  EXPECT_EQ(roundToTenth(1500), 1500.0);
}

}  // namespace
}  // namespace orvane::session
