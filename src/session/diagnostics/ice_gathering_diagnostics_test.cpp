/*
 * Feeds candidate lines to the counter and checks the totals, the reset and the shape of the
 * written record. The lines mix upper and lower case, surrounding blanks and missing parts, so
 * each fallback counter is reached.
 */
#include "session/diagnostics/ice_gathering_diagnostics.h"

#include <gtest/gtest.h>

namespace orvane::session {
namespace {

TEST(IceGatheringDiagnosticsTest, CountsTypesProtocolsAndRelayTcpTypes) {
  IceGatheringDiagnostics ice;
  ice.record("candidate:1 1 TCP 2105 203.0.113.9 443 typ relay raddr 0.0.0.0 rport 0 tcptype so");
  ice.record("  candidate:2 1 udp 2122 192.0.2.1 5000 typ host  ");
  ice.record("candidate:3 1 udp 1686 198.51.100.4 6000 typ srflx raddr 192.0.2.1 rport 5000");
  ice.record("candidate:4 1 tcp 1518 192.0.2.1 9 typ prflx tcptype active");
  // No typ and an unlisted protocol: counted as unknown in both groups.
  ice.record("candidate:5 1 sctp 1 192.0.2.1 9");
  ice.record("candidate:6 1 tcp 5 203.0.113.9 443 typ relay");
  // A relay over UDP, so its tcptype must not reach the relay TCP counters.
  ice.record("candidate:7 1 udp 5 203.0.113.9 443 typ relay tcptype passive");
  ice.record("candidate:8 1 tcp 5 203.0.113.9 443 typ RELAY tcptype PASSIVE");
  ice.record("candidate:9 1");
  ice.record("candidate:10 1 udp 5 192.0.2.1 9 typ");

  const auto& counts = ice.counts();
  EXPECT_EQ(counts.total, 10);
  EXPECT_EQ(counts.relay, 4);
  EXPECT_EQ(counts.host, 1);
  EXPECT_EQ(counts.serverReflexive, 1);
  EXPECT_EQ(counts.peerReflexive, 1);
  EXPECT_EQ(counts.unknownType, 3);
  EXPECT_EQ(counts.udp, 4);
  EXPECT_EQ(counts.tcp, 4);
  EXPECT_EQ(counts.unknownProtocol, 2);
  EXPECT_EQ(counts.relayTcpSimultaneousOpen, 1);
  EXPECT_EQ(counts.relayTcpPassive, 1);
  EXPECT_EQ(counts.relayTcpUnknown, 1);
  EXPECT_EQ(counts.relayTcpActive, 0);
}

// The total must stay zero too, so the comparison covers the whole Counts struct.
TEST(IceGatheringDiagnosticsTest, AbsentOrBlankLinesCountNothingAndResetClears) {
  IceGatheringDiagnostics ice;
  ice.record(std::nullopt);
  ice.record("");
  ice.record(" \t\n");
  EXPECT_EQ(ice.counts(), IceGatheringDiagnostics::Counts{});
  ice.record("candidate:1 1 udp 1 192.0.2.1 9 typ host");
  ice.reset();
  EXPECT_EQ(ice.counts(), IceGatheringDiagnostics::Counts{});
}

TEST(IceGatheringDiagnosticsTest, WritesTheRecordFields) {
  IceGatheringDiagnostics ice;
  ice.record("candidate:1 1 tcp 1 203.0.113.9 443 typ relay tcptype active");
  EXPECT_EQ(
      ice.toJson(),
      (ValueMap{{"total", 1},
                {"candidateTypeCounts",
                 ValueMap{{"host", 0}, {"serverReflexive", 0}, {"peerReflexive", 0}, {"relay", 1}, {"unknown", 0}}},
                {"candidateProtocolCounts", ValueMap{{"udp", 0}, {"tcp", 1}, {"unknown", 0}}},
                {"relayCandidateTcpTypeCounts",
                 ValueMap{{"active", 1}, {"passive", 0}, {"simultaneousOpen", 0}, {"unknown", 0}}}}));
  // The key order is checked on its own, so the test does not rely on map equality to notice a
  // changed order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : ice.toJson()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"total", "candidateTypeCounts", "candidateProtocolCounts",
                                            "relayCandidateTcpTypeCounts"}));
}

}  // namespace
}  // namespace orvane::session
