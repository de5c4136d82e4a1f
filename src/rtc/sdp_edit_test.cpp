/*
 * Checks the SDP edits on one offer with two media sections, mostly by searching the edited text
 * and reading values back with the matching read functions. The tests share kOffer and edit copies
 * of it.
 */
#include "rtc/sdp_edit.h"

#include <gtest/gtest.h>

namespace orvane::rtc {
namespace {

// Has no max-message-size, one candidate, and credentials that start with "old"; the tests rely on
// this when they look for what was added, dropped or replaced.
const char* kOffer =
    "v=0\r\n"
    "o=- 1 0 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE video0 application1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "a=ice-ufrag:oldU\r\n"
    "a=ice-pwd:oldP\r\n"
    "a=mid:video0\r\n"
    "a=candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host\r\n"
    "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=ice-ufrag:oldU\r\n"
    "a=ice-pwd:oldP\r\n"
    "a=mid:application1\r\n"
    "a=sctp-port:5000\r\n";

TEST(SdpEdit, AddsOrReplacesTheMaxMessageSizeOfTheApplicationSection) {
  auto added = withMaxMessageSize(kOffer, 262144);
  EXPECT_EQ(maxMessageSizeOf(added), 262144u);
  EXPECT_NE(added.find("a=sctp-port:5000\r\na=max-message-size:262144\r\n"), std::string::npos);
  // The first hit from "m=video" on is also the first of the whole text, so nothing was added at
  // session level.
  EXPECT_EQ(added.find("max-message-size", added.find("m=video")), added.find("max-message-size"));

  // 65536 is added first and then overwritten in place, so the text equals that of a single edit.
  auto replaced = withMaxMessageSize(withMaxMessageSize(kOffer, 65536), 262144);
  EXPECT_EQ(replaced, added);
  EXPECT_EQ(maxMessageSizeOf(kOffer), std::nullopt);
}

TEST(SdpEdit, LeavesDescriptionsWithoutApplicationSectionAlone) {
  std::string video = "v=0\nm=video 9 UDP/TLS/RTP/SAVPF 96\na=mid:0\n";
  EXPECT_EQ(withMaxMessageSize(video, 262144), video);
}

TEST(SdpEdit, ReplacesEveryIceCredential) {
  auto edited = withIceCredentials(kOffer, {"newU", "newP"});
  EXPECT_EQ(iceCredentialsOf(edited), (IceCredentials{"newU", "newP"}));
  EXPECT_EQ(edited.find("old"), std::string::npos);
  EXPECT_EQ(iceCredentialsOf(kOffer), (IceCredentials{"oldU", "oldP"}));
  EXPECT_EQ(iceCredentialsOf("v=0\r\na=ice-ufrag:x\r\n"), std::nullopt);
}

TEST(SdpEdit, LaterOffersKeepTheFirstOffersMediaDescription) {
  std::string later = withIceCredentials(kOffer, {"newU", "newP"});
  later.replace(later.find("o=- 1 0"), 7, "o=- 1 1");
  // The later offer gains an SSRC line that the first one lacks and that must not survive. The 14
  // characters replaced are "a=mid:video0" and its CRLF.
  later.replace(later.find("a=mid:video0\r\n"), 14, "a=mid:video0\r\na=ssrc:42 msid:stream track\r\n");
  const auto kept = keepingMediaDescription(later, kOffer);
  EXPECT_EQ(iceCredentialsOf(kept), (IceCredentials{"newU", "newP"}));
  EXPECT_NE(kept.find("o=- 1 1 IN IP4"), std::string::npos);
  EXPECT_EQ(kept.find("a=ssrc"), std::string::npos);
  EXPECT_EQ(kept.find("a=candidate"), std::string::npos);
  EXPECT_EQ(midOfSection(kept, 1), "application1");

  // A different set of media sections is a new description.
  const std::string videoOnly = "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                                "a=ice-ufrag:u\r\na=ice-pwd:p\r\n";
  // One section against two: the later offer comes back unchanged although its credentials are
  // complete.
  EXPECT_EQ(keepingMediaDescription(videoOnly, kOffer), videoOnly);
}

TEST(SdpEdit, FindsTheMidOfEachSection) {
  EXPECT_EQ(midOfSection(kOffer, 0), "video0");
  EXPECT_EQ(midOfSection(kOffer, 1), "application1");
  EXPECT_EQ(midOfSection(kOffer, 2), std::nullopt);
}

}  // namespace
}  // namespace orvane::rtc
