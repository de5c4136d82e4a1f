#include "phone_peer.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "rtc/fake/fake_engine.h"

namespace orvane::phone {
namespace {

class PhonePeerTest : public ::testing::Test {
 protected:
  PhonePeerTest()
      : engine(std::make_shared<rtc::FakeWebRtcEngine>()),
        peer(std::make_shared<PhonePeer>(engine, [this](const ValueMap& line) { lines.push_back(line); })) {}

  FakeLoop loop;
  std::shared_ptr<rtc::FakeWebRtcEngine> engine;
  std::vector<ValueMap> lines;
  std::shared_ptr<PhonePeer> peer;
};

TEST_F(PhonePeerTest, AnswersAnOfferWithAReceiveOnlyVideoTransceiver) {
  EXPECT_TRUE(peer->handleLine(R"({"type":"offer","sdp":"v=0"})"));
  loop.runUntilIdle();
  auto pc = engine->lastPeerConnection();
  ASSERT_EQ(pc->transceivers().size(), 1u);
  EXPECT_EQ(pc->transceivers()[0]->direction(), rtc::TransceiverDirection::recvonly);
  EXPECT_EQ(pc->calls().last("setRemoteDescription")->arguments(), Value(ValueMap{{"type", "offer"}, {"sdp", "v=0"}}));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), (ValueMap{{"type", "answer"}, {"sdp", "fake-answer-1"}}));

  pc->emitIceCandidate({"candidate:1 1 UDP 1 127.0.0.1 5000 typ host", "0", 0});
  loop.runUntilIdle();
  EXPECT_EQ(lines.back().get("candidate"), Value("candidate:1 1 UDP 1 127.0.0.1 5000 typ host"));

  EXPECT_TRUE(peer->handleLine(R"({"type":"candidate","candidate":"candidate:2","sdpMid":"0","sdpMLineIndex":0})"));
  loop.runUntilIdle();
  ASSERT_EQ(pc->addedCandidates().size(), 1u);
  EXPECT_EQ(pc->addedCandidates()[0].sdpMLineIndex, 0);
}

TEST_F(PhonePeerTest, ReportsChannelsAndSendsOnThem) {
  peer->handleLine(R"({"type":"offer","sdp":"v=0"})");
  loop.runUntilIdle();
  auto channel = std::make_shared<rtc::FakeDataChannel>("control", rtc::DataChannelInit{},
                                                        std::make_shared<rtc::FakeCallLog>());
  engine->lastPeerConnection()->emitDataChannel(channel);
  loop.runUntilIdle();
  channel->setState(rtc::DataChannelState::open);
  channel->receive(rtc::DataChannelMessage::fromText("hello"));
  loop.runUntilIdle();
  EXPECT_EQ(lines.back(), (ValueMap{{"type", "message"}, {"label", "control"}, {"text", "hello"}}));
  peer->handleLine(R"({"type":"send","label":"control","text":"hi"})");
  loop.runUntilIdle();
  ASSERT_EQ(channel->sent().size(), 1u);
  EXPECT_EQ(channel->sent()[0].text, "hi");
}

TEST_F(PhonePeerTest, RefusesMalformedLinesAndStopsOnQuit) {
  for (const char* line : {"not json", "[]", R"({"type":"offer"})", R"({"type":"candidate","candidate":"x"})",
                           R"({"type":"bogus"})", R"({"type":"send","label":"none","text":"x"})"}) {
    lines.clear();
    EXPECT_TRUE(peer->handleLine(line));
    ASSERT_EQ(lines.size(), 1u) << line;
    EXPECT_EQ(lines[0].get("type"), Value("error")) << line;
  }
  EXPECT_FALSE(peer->handleLine(R"({"type":"quit"})"));
}

}  // namespace
}  // namespace orvane::phone
