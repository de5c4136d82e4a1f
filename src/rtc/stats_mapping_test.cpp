/*
 * Runs standardStats on a hand-written report of a connected video sender and checks the repaired
 * entries by id. The tests share webrtcbinReport and vary it by adding or removing entries, so its
 * ids, its pair and its last entry matter to them.
 */
#include "rtc/stats_mapping.h"

#include <gtest/gtest.h>

namespace orvane::rtc {
namespace {

// What webrtcbin 1.22 reports for a connected video sender, abridged.
std::vector<RawStats> webrtcbinReport() {
  // The ids tell the true side, the type labels the opposite one. The pair names the first two
  // candidates and leaves the third unpaired. The "remote-inbound-rtp" entry has to stay last
  // because a test removes it with pop_back.
  return {
      {"ice-candidate-local_1_127.0.0.1_43872", "remote-candidate", 1,
       {{"address", "127.0.0.1"}, {"port", 43872}, {"candidate-type", "host"}, {"url", ""}}},
      {"ice-candidate-remote_1_10.0.0.2_49360", "local-candidate", 1,
       {{"address", "10.0.0.2"}, {"port", 49360}, {"candidate-type", "relay"}}},
      {"ice-candidate-remote_1_10.0.0.3_1", "local-candidate", 1, {{"candidate-type", "srflx"}}},
      {"pair", "candidate-pair", 1,
       {{"local-candidate-id", "ice-candidate-local_1_127.0.0.1_43872"},
        {"remote-candidate-id", "ice-candidate-remote_1_10.0.0.2_49360"}}},
      {"transport", "transport", 1, {{"selected-candidate-pair-id", "pair"}}},
      {"out", "outbound-rtp", 1,
       {{"kind", "video"}, {"bytes-sent", 7332}, {"packets-sent", 18},
        {"gst-rtpsource-stats", ValueMap{{"internal", true}}}}},
      {"rin", "remote-inbound-rtp", 1, {{"kind", "video"}, {"round-trip-time", 0.012}, {"fraction-lost", 0.25}}},
  };
}

// The reference points into the given vector, so callers keep the vector in a variable. A missing
// id throws, which fails the test.
const StatsReport& find(const std::vector<StatsReport>& reports, const std::string& id) {
  for (const auto& report : reports) {
    if (report.id == id) return report;
  }
  throw std::out_of_range(id);
}

TEST(StatsMapping, NamesBecomeCamelCase) {
  EXPECT_EQ(camelCase("bytes-sent"), "bytesSent");
  EXPECT_EQ(camelCase("selected-candidate-pair-id"), "selectedCandidatePairId");
  EXPECT_EQ(camelCase("ssrc"), "ssrc");
}

TEST(StatsMapping, PutsCandidateTypesTheRightWayRound) {
  auto reports = standardStats(webrtcbinReport(), {});
  EXPECT_EQ(find(reports, "ice-candidate-local_1_127.0.0.1_43872").type, "local-candidate");
  EXPECT_EQ(find(reports, "ice-candidate-remote_1_10.0.0.2_49360").type, "remote-candidate");
  // No pair names this one, so its type comes from swapping the label.
  EXPECT_EQ(find(reports, "ice-candidate-remote_1_10.0.0.3_1").type, "remote-candidate");
  EXPECT_EQ(find(reports, "ice-candidate-remote_1_10.0.0.2_49360").values.get("candidateType"), Value("relay"));
}

TEST(StatsMapping, LocalRelayCandidatesNameTheirConfiguredServerAndTransport) {
  // webrtcbin's own relay candidate (labelled the other way round, named
  // by no pair) with the bare server address and no relay protocol.
  auto raw = webrtcbinReport();
  raw.push_back({"relay", "remote-candidate", 1,
                 {{"candidate-type", "relay"}, {"url", "10.9.0.1:3478"}, {"relay-protocol", "none"}}});
  struct Case {
    std::vector<std::string> turnUrls;
    Value url;
    Value protocol;
  };
  const Case cases[] = {
      {{"turn:10.9.0.1:3478?transport=udp"}, Value("turn:10.9.0.1:3478?transport=udp"), Value("udp")},
      {{"turn:10.9.0.1?transport=tcp"}, Value("turn:10.9.0.1?transport=tcp"), Value("tcp")},
      {{"turns:relay.example:443?transport=tcp"}, Value("turns:relay.example:443?transport=tcp"), Value("tls")},
      {{"turn:10.9.0.5:3478", "turn:10.9.0.1:3478?transport=tcp"}, Value("turn:10.9.0.1:3478?transport=tcp"),
       Value("tcp")},
      // No configured server to name it by: left as webrtcbin gave it.
      {{}, Value("10.9.0.1:3478"), Value("none")},
  };
  for (const auto& c : cases) {
    const auto reports = standardStats(raw, {}, c.turnUrls);
    const auto& relay = find(reports, "relay");
    EXPECT_EQ(relay.type, "local-candidate");
    EXPECT_EQ(relay.values.get("url"), c.url) << c.turnUrls.size();
    EXPECT_EQ(relay.values.get("relayProtocol"), c.protocol);
  }
  // The peer's relay candidate is not ours to describe.
  const auto reports = standardStats(raw, {}, {"turn:10.9.0.1:3478"});
  // With a single URL configured, a peer's entry wrongly taken for a local one would have been
  // given a relayProtocol.
  EXPECT_FALSE(find(reports, "ice-candidate-remote_1_10.0.0.2_49360").values.contains("relayProtocol"));
}

TEST(StatsMapping, CompletesTheSelectedPairAndTheVideoSender) {
  // 42 frames and 7 retransmissions: different numbers, so that swapped counters would show.
  auto reports = standardStats(webrtcbinReport(), PipelineCounters{42, 7});
  const auto& pair = find(reports, "pair");
  EXPECT_EQ(pair.values.get("state"), Value("succeeded"));
  EXPECT_EQ(pair.values.get("selected"), Value(true));
  EXPECT_EQ(pair.values.get("nominated"), Value(true));
  // Comes from the round-trip time of "rin", as the pair itself has none.
  EXPECT_EQ(pair.values.get("currentRoundTripTime"), Value(0.012));
  const auto& out = find(reports, "out");
  EXPECT_EQ(out.values.get("bytesSent"), Value(7332));
  EXPECT_EQ(out.values.get("mediaType"), Value("video"));
  EXPECT_EQ(out.values.get("framesEncoded"), Value(42));
  EXPECT_EQ(out.values.get("retransmittedPacketsSent"), Value(7));
  // The name the nested "gst-rtpsource-stats" would have if it were kept.
  EXPECT_FALSE(out.values.contains("gstRtpsourceStats"));
  EXPECT_EQ(find(reports, "rin").values.get("fractionLost"), Value(0.25));
}

TEST(StatsMapping, LeavesTheRoundTripTimeAbsentWithoutAReceiverReport) {
  auto raw = webrtcbinReport();
  // Takes out "rin", the one source of a round-trip time.
  raw.pop_back();
  auto reports = standardStats(raw, {});
  EXPECT_FALSE(find(reports, "pair").values.contains("currentRoundTripTime"));
}

}  // namespace
}  // namespace orvane::rtc
