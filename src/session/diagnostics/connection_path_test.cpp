/*
 * Builds small statistics reports by hand and checks the path that connectionPathOf reads from
 * them, then the transport that relayTransportOf reads from single candidates. The entries are
 * linked by id: a pair names its local and remote candidate, and a transport can name a pair.
 * Where several pairs compete, the wanted one leads to a different route than the others, so the
 * route reveals which was chosen.
 */
#include "session/diagnostics/connection_path.h"

#include <gtest/gtest.h>

#include "session/diagnostics/testing/stats_test_support.h"

namespace orvane::session {
namespace {

using testing::candidate;
using testing::entry;
using testing::pair;

TEST(ConnectionPathTest, WithoutACandidatePairNothingIsKnown) {
  // The transport names no pair and the other entry is a candidate, so each way of choosing a pair
  // comes up empty.
  const auto path = connectionPathOf({candidate("l", "host"), entry("t", "transport", {})});
  EXPECT_EQ(path.route, ConnectionRoute::unknown);
  EXPECT_EQ(path.relayTransport, ConnectionRelayTransport::none);
  EXPECT_FALSE(path.roundTripTimeMs);
}

TEST(ConnectionPathTest, TheTransportsSelectedPairWinsOverOtherHints) {
  // The flagged pair would give relay and the one named by the transport gives direct, so a direct
  // route shows that the transport is asked before the flag.
  const auto path = connectionPathOf({
      candidate("host", "host"),
      candidate("srflx", "srflx"),
      candidate("relay", "relay", {{"relayProtocol", "udp"}}),
      pair("flagged", "host", "relay", {{"selected", true}}),
      pair("chosen", "host", "srflx", {{"currentRoundTripTime", 0.042}}),
      entry("t", "transport", {{"selectedCandidatePairId", "chosen"}}),
  });
  EXPECT_EQ(path.route, ConnectionRoute::direct);
  EXPECT_DOUBLE_EQ(*path.roundTripTimeMs, 42.0);
}

TEST(ConnectionPathTest, FallsBackToTheSelectedFlagThenToTheBusiestNominatedPair) {
  const std::vector<rtc::StatsReport> candidates{candidate("host", "host"), candidate("relay", "relay"),
                                                 candidate("srflx", "srflx")};
  auto report = candidates;
  // A transport that names no candidate pair is passed over.
  report.push_back(entry("t", "transport", {{"selectedCandidatePairId", "host"}}));
  // Neither flagged nor nominated, so it must not be chosen; it would make the route direct.
  report.push_back(pair("a", "host", "srflx"));
  report.push_back(pair("b", "host", "relay", {{"selected", true}}));
  EXPECT_EQ(connectionPathOf(report).route, ConnectionRoute::relay);

  // With no transport and no selected flag in the report, only the ranking by traffic is left.
  report = candidates;
  report.push_back(pair("quiet", "host", "srflx", {{"nominated", true}, {"state", "succeeded"}, {"bytesSent", 10}}));
  report.push_back(pair("busy", "host", "relay",
                        {{"nominated", true}, {"state", "succeeded"}, {"bytesSent", 10}, {"bytesReceived", 5}}));
  // Has the most traffic, 99 bytes, but its state rules it out. That leaves "busy" with 10 + 5 =
  // 15 ahead of "quiet" with 10, so received bytes have to count too.
  report.push_back(pair("failed", "host", "srflx", {{"nominated", true}, {"state", "failed"}, {"bytesSent", 99}}));
  EXPECT_EQ(connectionPathOf(report).route, ConnectionRoute::relay);
}

TEST(ConnectionPathTest, RouteNeedsBothCandidateTypes) {
  // The id "bare" does lead to an entry, but one without a candidate type. The known host type on
  // the other side must not make the route direct.
  const auto path = connectionPathOf({candidate("host", "host"), entry("bare", "remote-candidate", {}),
                                      pair("p", "host", "bare", {{"selected", true}})});
  EXPECT_EQ(path.route, ConnectionRoute::unknown);
  EXPECT_EQ(path.relayTransport, ConnectionRelayTransport::none);
}

TEST(ConnectionPathTest, ARemoteRelayGivesTheRemoteCandidatesTransport) {
  // The host candidate carries a relayProtocol as a decoy: reading the local side would give udp,
  // while the remote relay's URL gives tls443.
  const auto path = connectionPathOf({
      candidate("host", "host", {{"relayProtocol", "udp"}}),
      candidate("relay", "relay", {{"url", "turns:turn.example.test:443?transport=tcp"}}),
      pair("p", "host", "relay", {{"selected", true}}),
  });
  EXPECT_EQ(path.route, ConnectionRoute::relay);
  EXPECT_EQ(path.relayTransport, ConnectionRelayTransport::tls443);
}

TEST(ConnectionPathTest, RelayTransportOfOneCandidate) {
  struct Case {
    ValueMap values;
    ConnectionRelayTransport expected;
  };
  // The rows follow the order of precedence. A turns URL beats both its transport parameter and
  // relayProtocol, in upper case too, and its port counts only before the question mark. A turn
  // URL is decided by a usable transport parameter, as in the row where tcp wins over a
  // relayProtocol of udp. Without one, relayProtocol decides, and a protocol outside udp, tcp and
  // tls gives unknown.
  const std::vector<Case> cases{
      {{{"url", "turns:turn.example.test:443"}}, ConnectionRelayTransport::tls443},
      {{{"url", "TURNS:Turn.Example.Test:443?transport=tcp"}}, ConnectionRelayTransport::tls443},
      {{{"url", "turns:turn.example.test:5349"}, {"relayProtocol", "udp"}}, ConnectionRelayTransport::tls},
      {{{"url", "turns:turn.example.test?x=:443"}}, ConnectionRelayTransport::tls},
      {{{"url", "turn:turn.example.test:3478?transport=tcp"}, {"relayProtocol", "udp"}}, ConnectionRelayTransport::tcp},
      {{{"url", "turn:turn.example.test?a=b&transport=udp"}}, ConnectionRelayTransport::udp},
      {{{"url", "turn:turn.example.test:3478"}, {"relayProtocol", "TCP"}}, ConnectionRelayTransport::tcp},
      {{{"url", "turn:turn.example.test?transport=tcp=1"}, {"relayProtocol", "tls"}}, ConnectionRelayTransport::tls},
      {{{"url", ""}, {"relayProtocol", "udp"}}, ConnectionRelayTransport::udp},
      {{{"url", 5}, {"relayProtocol", "sctp"}}, ConnectionRelayTransport::unknown},
      {{}, ConnectionRelayTransport::unknown},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The id and type given here play no part, since relayTransportOf reads only the values.
    const auto relay = entry("r", "local-candidate", cases[i].values);
    // The index in the message tells which row of the table failed.
    EXPECT_EQ(relayTransportOf(&relay), cases[i].expected) << "case " << i;
  }
  EXPECT_EQ(relayTransportOf(nullptr), ConnectionRelayTransport::unknown);
}

}  // namespace
}  // namespace orvane::session
