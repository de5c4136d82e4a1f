/*
 * Drives the analyzer with hand-built reports and a fake loop whose time moves two seconds between
 * samples, so each rate can be worked out by hand. A test's samples share one analyzer and build
 * on each other, which makes their order part of the test. The first sample of a stream is usually
 * just the baseline, and later ones check rates, flow and quality.
 */
#include "session/diagnostics/rtc_stats_analyzer.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "session/diagnostics/testing/stats_test_support.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using testing::candidate;
using testing::entry;
using testing::pair;

// A direct path with the given round-trip time in seconds.
std::vector<rtc::StatsReport> directPath(double rttSeconds = 0.02) {
  // The selected pair names both candidates by id, so a path can be resolved. The time is in
  // seconds: the default 0.02 is 20 ms.
  return {candidate("host", "host"), candidate("srflx", "srflx"),
          pair("p", "host", "srflx", {{"selected", true}, {"currentRoundTripTime", rttSeconds}})};
}

// Sets the kind last, so a stream counts as video whatever the given counters say.
rtc::StatsReport video(std::string id, ValueMap counters) {
  counters.set("kind", "video");
  return entry(std::move(id), "outbound-rtp", std::move(counters));
}

// Works on its own copy, so the caller's report is unchanged.
std::vector<rtc::StatsReport> with(std::vector<rtc::StatsReport> report, rtc::StatsReport extra) {
  report.push_back(std::move(extra));
  return report;
}

class RtcStatsAnalyzerTest : public ::testing::Test {
 protected:
  // Samples two seconds apart, as the session takes them.
  ConnectionDiagnostics sample(const std::vector<rtc::StatsReport>& report, bool videoExpected = true) {
    // Time moves before the analysis, so from the second sample on the elapsed time is 2 seconds.
    loop.advance(2s);
    return analyzer.analyze(report, videoExpected);
  }

  // Supplies the UTC time that the analyzer reads; if it stood still, no two samples would be
  // comparable.
  FakeLoop loop;
  RtcStatsAnalyzer analyzer;
};

// A round trip of 900 ms and a loss of 50 percent would both be poor if video were expected. Here
// they are only reported, and the stream's jitter and bytes are not read at all.
TEST_F(RtcStatsAnalyzerTest, WithoutVideoExpectedAKnownRouteIsGood) {
  auto report = with(directPath(0.9), entry("ri", "remote-inbound-rtp", {{"kind", "video"}, {"fractionLost", 0.5}}));
  report.push_back(video("v", {{"bytesSent", 1000}, {"jitter", 0.01}}));
  const auto diagnostics = sample(report, false);
  EXPECT_TRUE(diagnostics.sampledAt == utcNow());
  EXPECT_EQ(diagnostics.route, ConnectionRoute::direct);
  EXPECT_EQ(diagnostics.quality, ConnectionQuality::good);
  EXPECT_EQ(diagnostics.videoFlow, VideoFlowState::inactive);
  EXPECT_DOUBLE_EQ(*diagnostics.roundTripTimeMs, 900.0);
  EXPECT_DOUBLE_EQ(*diagnostics.packetLossPercent, 50.0);
  EXPECT_FALSE(diagnostics.jitterMs);
  EXPECT_FALSE(diagnostics.bitrateKbps);
  EXPECT_FALSE(diagnostics.framesPerSecond);

  // With no route either, there is nothing to call good.
  EXPECT_EQ(sample({}, false).quality, ConnectionQuality::unknown);
}

// The samples without a stream count 1, 2 and 3, and the third reaches the stall limit. An empty
// report has no loss or round-trip time, so quality follows the flow alone.
TEST_F(RtcStatsAnalyzerTest, ExpectedVideoThatNeverAppearsWaitsThenStalls) {
  const auto first = sample({});
  EXPECT_EQ(first.route, ConnectionRoute::unknown);
  EXPECT_EQ(first.relayTransport, ConnectionRelayTransport::none);
  EXPECT_EQ(first.videoFlow, VideoFlowState::waiting);
  EXPECT_EQ(first.quality, ConnectionQuality::unknown);
  EXPECT_EQ(sample({}).videoFlow, VideoFlowState::waiting);
  const auto third = sample({});
  EXPECT_EQ(third.videoFlow, VideoFlowState::stalled);
  EXPECT_EQ(third.quality, ConnectionQuality::poor);
}

TEST_F(RtcStatsAnalyzerTest, DerivesBitrateFrameRateJitterAndLossFromTwoSamples) {
  const auto first = sample(with(directPath(), video("v", {{"bytesSent", 1000},
                                                           {"packetsSent", 10},
                                                           {"packetsLost", 0},
                                                           {"framesEncoded", 10},
                                                           {"framesPerSecond", 24.0}})));
  // One sample gives no differences: no bitrate or loss, and the frame rate is the 24 stated by
  // the report.
  EXPECT_EQ(first.videoFlow, VideoFlowState::waiting);
  EXPECT_FALSE(first.bitrateKbps);
  EXPECT_DOUBLE_EQ(*first.framesPerSecond, 24.0);
  EXPECT_FALSE(first.packetLossPercent);

  const auto second = sample(with(directPath(), video("v", {{"bytesSent", 251'000},
                                                            {"packetsSent", 100},
                                                            {"packetsLost", 10},
                                                            {"framesEncoded", 70},
                                                            {"framesPerSecond", 24.0},
                                                            {"jitter", 0.0125}})));
  // Over 2 seconds, 250000 more bytes are 1000 kbit/s and 60 more frames are 30 per second, which
  // replaces the stated 24. 90 packets sent and 10 lost are 10 percent, enough for poor although
  // the video flows.
  EXPECT_EQ(second.videoFlow, VideoFlowState::flowing);
  EXPECT_EQ(*second.bitrateKbps, 1000);
  EXPECT_DOUBLE_EQ(*second.framesPerSecond, 30.0);
  EXPECT_DOUBLE_EQ(*second.jitterMs, 12.5);
  EXPECT_DOUBLE_EQ(*second.packetLossPercent, 10.0);
  EXPECT_EQ(second.quality, ConnectionQuality::poor);
}

TEST_F(RtcStatsAnalyzerTest, RoundsTheBitrateHalfAwayFromZero) {
  // Only sets the baseline of 0 bytes; each later call is measured against the one before it.
  sample({video("v", {{"bytesSent", 0}})});
  // 500 bytes in 2 s: 2 kbit/s; 750 more: 3 kbit/s; 125 more: 0.5 -> 1.
  EXPECT_EQ(*sample({video("v", {{"bytesSent", 500}})}).bitrateKbps, 2);
  EXPECT_EQ(*sample({video("v", {{"bytesSent", 1250}})}).bitrateKbps, 3);
  EXPECT_EQ(*sample({video("v", {{"bytesSent", 1375}})}).bitrateKbps, 1);
}

// Frames go from 10 to 40, which flows. The next two samples at 40 still count as flowing because
// video has advanced before; the third is stalled, and one advance to 70 ends the stall at once.
TEST_F(RtcStatsAnalyzerTest, VideoThatStopsIsFlowingForTwoSamplesThenStalled) {
  auto report = [](std::int64_t frames) {
    // Bytes follow the frames, so both counters stop together.
    return with(directPath(), video("v", {{"bytesSent", frames * 100}, {"framesEncoded", frames}}));
  };
  sample(report(10));
  EXPECT_EQ(sample(report(40)).videoFlow, VideoFlowState::flowing);
  EXPECT_EQ(sample(report(40)).videoFlow, VideoFlowState::flowing);
  EXPECT_EQ(sample(report(40)).videoFlow, VideoFlowState::flowing);
  const auto stalled = sample(report(40));
  EXPECT_EQ(stalled.videoFlow, VideoFlowState::stalled);
  EXPECT_EQ(stalled.quality, ConnectionQuality::poor);
  EXPECT_EQ(sample(report(70)).videoFlow, VideoFlowState::flowing);
}

// The drop from 9000 to 100 has no usable difference and counts as the first sample without
// progress. The two repeats of 100 are the second and third, so the last one is stalled.
TEST_F(RtcStatsAnalyzerTest, ACounterResetGivesNoBitrateAndNoProgress) {
  sample({video("v", {{"bytesSent", 5000}})});
  EXPECT_EQ(sample({video("v", {{"bytesSent", 9000}})}).videoFlow, VideoFlowState::flowing);
  const auto reset = sample({video("v", {{"bytesSent", 100}})});
  EXPECT_FALSE(reset.bitrateKbps);
  EXPECT_EQ(reset.videoFlow, VideoFlowState::flowing);
  sample({video("v", {{"bytesSent", 100}})});
  EXPECT_EQ(sample({video("v", {{"bytesSent", 100}})}).videoFlow, VideoFlowState::stalled);
}

// Counters of v2 are not compared with those of v1. Its 10 bytes become the baseline, and 250 more
// in 2 seconds give 1 kbit/s.
TEST_F(RtcStatsAnalyzerTest, ANewStreamIdStartsOverWithOneWaitingSample) {
  sample({video("v1", {{"bytesSent", 0}})});
  EXPECT_EQ(sample({video("v1", {{"bytesSent", 2000}})}).videoFlow, VideoFlowState::flowing);
  const auto rebuilt = sample({video("v2", {{"bytesSent", 10}})});
  EXPECT_EQ(rebuilt.videoFlow, VideoFlowState::waiting);
  EXPECT_FALSE(rebuilt.bitrateKbps);
  EXPECT_EQ(*sample({video("v2", {{"bytesSent", 260}})}).bitrateKbps, 1);
}

TEST_F(RtcStatsAnalyzerTest, ResetVideoForgetsTheHistory) {
  sample({video("v", {{"bytesSent", 0}})});
  analyzer.resetVideo();
  // 2000 bytes would be progress over 0, but the reset removed the baseline, so this sample is a
  // first one again.
  EXPECT_EQ(sample({video("v", {{"bytesSent", 2000}})}).videoFlow, VideoFlowState::waiting);
  // A sample without video expected also ends the tracking.
  sample({video("v", {{"bytesSent", 4000}})}, false);
  EXPECT_EQ(sample({video("v", {{"bytesSent", 6000}})}).videoFlow, VideoFlowState::waiting);
}

// Audio streams must lose despite far larger byte counts, one ruled out by its kind and one by its
// codec. The text "many" is no byte count, so by-media-type ranks below the 100 bytes of by-codec.
TEST_F(RtcStatsAnalyzerTest, PicksTheBusiestVideoStream) {
  const std::vector<rtc::StatsReport> first{
      entry("codec-v", "codec", {{"mimeType", "video/H264"}}),
      entry("codec-a", "codec", {{"mimeType", "audio/opus"}}),
      entry("audio", "outbound-rtp", {{"kind", "audio"}, {"bytesSent", 1'000'000}}),
      entry("by-codec", "outbound-rtp", {{"codecId", "codec-v"}, {"bytesSent", 100}}),
      entry("by-media-type", "outbound-rtp", {{"mediaType", "video"}, {"bytesSent", "many"}}),
      entry("audio-codec", "outbound-rtp", {{"codecId", "codec-a"}, {"bytesSent", 500'000}}),
  };
  sample(first);
  auto second = first;
  // Index 3 is by-codec and 4 is by-media-type. Were another stream picked now, the ids would
  // differ and there would be no bitrate.
  second[3].values.set("bytesSent", 2600);
  second[4].values.set("bytesSent", 50);
  // by-codec is the busiest both times: 2500 bytes in 2 s.
  EXPECT_EQ(*sample(second).bitrateKbps, 10);
}

// Text, lists and booleans stand where numbers are expected, and a number where an id is. The
// sample must still come out, with those values absent and the video waiting as on any first
// sample.
TEST_F(RtcStatsAnalyzerTest, MalformedValuesCountAsAbsent) {
  const std::vector<rtc::StatsReport> report{
      entry("t", "transport", {{"selectedCandidatePairId", 7}}),
      pair("p", "host", "srflx", {{"selected", "yes"}, {"currentRoundTripTime", "fast"}}),
      video("v", {{"bytesSent", ValueList{}}, {"jitter", "none"}, {"framesPerSecond", true}}),
      entry("ri", "remote-inbound-rtp", {{"mediaType", "video"}, {"fractionLost", "half"}}),
  };
  const auto diagnostics = sample(report);
  EXPECT_EQ(diagnostics.route, ConnectionRoute::unknown);
  EXPECT_EQ(diagnostics.videoFlow, VideoFlowState::waiting);
  EXPECT_FALSE(diagnostics.jitterMs);
  EXPECT_FALSE(diagnostics.framesPerSecond);
  EXPECT_FALSE(diagnostics.packetLossPercent);
}

// The values sit on each threshold or just below it: 2.99 percent and 299 ms are still good, 3
// percent or 300 ms is degraded, 10 percent or 800 ms is poor. The streams have no packetsLost, so
// the loss comes from the remote entry.
TEST(RtcStatsAnalyzerQualityTest, ThresholdsOfLossAndRoundTripTime) {
  struct Case {
    std::optional<double> lossFraction;
    double rttSeconds;
    ConnectionQuality expected;
  };
  const std::vector<Case> cases{
      {std::nullopt, 0.02, ConnectionQuality::good},
      {0.0299, 0.299, ConnectionQuality::good},
      {0.03, 0.02, ConnectionQuality::degraded},
      {0.1, 0.02, ConnectionQuality::poor},
      {std::nullopt, 0.3, ConnectionQuality::degraded},
      {std::nullopt, 0.8, ConnectionQuality::poor},
      {1.5, 0.02, ConnectionQuality::poor},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new loop and analyzer for each case, so no counters carry over from the one before.
    FakeLoop loop;
    RtcStatsAnalyzer analyzer;
    auto report = directPath(cases[i].rttSeconds);
    if (cases[i].lossFraction) {
      report.push_back(
          entry("ri", "remote-inbound-rtp", {{"kind", "video"}, {"fractionLost", *cases[i].lossFraction}}));
    }
    // Added last, so that report.back() below is the video stream.
    report.push_back(video("v", {{"bytesSent", 0}}));
    analyzer.analyze(report, true);
    loop.advance(2s);
    // The growth from 0 to 1000 bytes makes the video flow; without it no case could reach good.
    report.back().values.set("bytesSent", 1000);
    const auto diagnostics = analyzer.analyze(report, true);
    EXPECT_EQ(diagnostics.videoFlow, VideoFlowState::flowing) << "case " << i;
    EXPECT_EQ(diagnostics.quality, cases[i].expected) << "case " << i;
    if (cases[i].lossFraction) {
      // A fraction of 1.5 would be 150 percent and is cut to 100.
      EXPECT_LE(*diagnostics.packetLossPercent, 100.0);
    }
  }
}

}  // namespace
}  // namespace orvane::session
