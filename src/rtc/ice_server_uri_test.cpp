#include "rtc/ice_server_uri.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace orvane::rtc {
namespace {

TEST(IceServerUri, TranslatesStunUrls) {
  struct Case {
    const char* url;
    const char* uri;
  };
  for (const auto& c : std::initializer_list<Case>{{"stun:stun.example.org", "stun://stun.example.org:3478"},
                                                   {"STUN:10.0.0.1:19302", "stun://10.0.0.1:19302"},
                                                   {"stun:[::1]:5000", "stun://[::1]:5000"}}) {
    EXPECT_EQ(stunUri(c.url), c.uri) << c.url;
  }
}

TEST(IceServerUri, TranslatesTurnUrlsWithEncodedUserInfo) {
  struct Case {
    const char* url;
    const char* user;
    const char* credential;
    const char* uri;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"turn:turn.example.org", "u", "p", "turn://u:p@turn.example.org:3478"},
           {"turn:127.0.0.1:3479?transport=udp", "1700000000:dev", "abc/+=", "turn://1700000000%3Adev:abc%2F%2B%3D@127.0.0.1:3479?transport=udp"},
           {"TURN:h:80?TRANSPORT=TCP", "u", "p", "turn://u:p@h:80?transport=tcp"},
           {"turns:relay.example.org", "u@x", "p w", "turns://u%40x:p%20w@relay.example.org:5349"},
           {"turns:[2001:db8::1]:443?transport=tcp", "u", "p", "turns://u:p@[2001:db8::1]:443?transport=tcp"}}) {
    EXPECT_EQ(turnUri(c.url, c.user, c.credential), c.uri) << c.url;
  }
}

TEST(IceServerUri, RefusesMalformedUrls) {
  for (const char* url : {"turn:", "turn:host:0", "turn:host:65536", "turn:host:12x", "turn:host?transport=sctp",
                          "turn:host?foo=bar", "turn://host", "turn:ho st", "turn:[::1", "turn:host:"}) {
    EXPECT_THROW(turnUri(url, "u", "p"), ArgumentError) << url;
  }
  EXPECT_THROW(turnUri("turn:host", "", "p"), ArgumentError);
  EXPECT_THROW(turnUri("turn:host", "u", ""), ArgumentError);
  EXPECT_THROW(stunUri("stun:host?transport=udp"), ArgumentError);
  EXPECT_THROW(stunUri("stuns:host"), UnsupportedError);
}

TEST(IceServerUri, NamesTheServerAndTransportOfTurnUrls) {
  struct Case {
    const char* url;
    const char* hostPort;
    const char* transport;
  };
  for (const auto& c : std::initializer_list<Case>{{"turn:10.9.0.1", "10.9.0.1:3478", "udp"},
                                                   {"TURN:relay.example:80?Transport=TCP", "relay.example:80", "tcp"},
                                                   {"turns:relay.example?transport=tcp", "relay.example:5349", "tls"},
                                                   {"turn:[::1]:5000", "[::1]:5000", "udp"}}) {
    const auto server = turnServerAddress(c.url);
    EXPECT_EQ(server.hostPort, c.hostPort) << c.url;
    EXPECT_EQ(server.transport, c.transport) << c.url;
  }
  EXPECT_THROW(turnServerAddress("stun:10.9.0.1"), ArgumentError);
  EXPECT_THROW(turnServerAddress("turn:host?transport=sctp"), ArgumentError);
}

TEST(IceServerUri, TranslatesServerListsKeepingTheFirstStunServer) {
  std::vector<RtcIceServer> servers{
      {{"stun:a.example", "stun:b.example"}, std::nullopt, std::nullopt},
      {{"turn:t.example?transport=udp", "turn:t.example?transport=tcp"}, "user", "secret"}};
  auto uris = translateIceServers(servers);
  EXPECT_EQ(uris.stun, "stun://a.example:3478");
  EXPECT_EQ(uris.turn, (std::vector<std::string>{"turn://user:secret@t.example:3478?transport=udp",
                                                  "turn://user:secret@t.example:3478?transport=tcp"}));
  EXPECT_THROW(translateIceServers({{{"turn:t.example"}, std::nullopt, std::nullopt}}), ArgumentError);
}

}  // namespace
}  // namespace orvane::rtc
