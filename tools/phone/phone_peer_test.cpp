/*
 * Feeds the peer JSON lines as the host would and checks the lines it writes back, with a fake
 * engine in place of WebRTC and a fake loop that the tests run by hand. The fixture collects the
 * output in lines; the far end of the connection is played through the engine's last peer
 * connection, which the tests use once an offer was handled. Answers and events go through the
 * loop, so it is run until idle between causing something and checking it. The colour tests push
 * frames of one known colour through a fake remote track.
 */
#include "phone_peer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/async/fake/fake_loop.h"
#include "rtc/fake/fake_engine.h"
#include "rtc/media_stream.h"

namespace orvane::phone {
namespace {

class PhonePeerTest : public ::testing::Test {
 protected:
  PhonePeerTest()
      : engine(std::make_shared<rtc::FakeWebRtcEngine>()),
        peer(std::make_shared<PhonePeer>(engine, [this](const ValueMap& line) { lines.push_back(line); })) {}

  // The order of these members counts: engine is initialised before peer, which takes it, and peer
  // is destroyed first, while the lines its callback writes to and the loop still exist.
  FakeLoop loop;
  std::shared_ptr<rtc::FakeWebRtcEngine> engine;
  std::vector<ValueMap> lines;
  std::shared_ptr<PhonePeer> peer;
};

TEST_F(PhonePeerTest, AnswersAnOfferWithAReceiveOnlyVideoTransceiver) {
  EXPECT_TRUE(peer->handleLine(R"({"type":"offer","sdp":"v=0"})"));
  // The result of handleLine only tells whether to read on; the answer may still be under way
  // until the loop is idle.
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

  // The opposite direction: the host's candidate must reach the connection. The one emitted above
  // went out as a line and is not counted, so exactly one is expected.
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
  // Lets the peer take the channel before it opens and receives, so that neither event comes ahead
  // of its watching.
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

// An 8 by 8 frame of a single colour, so the centre has that colour whichever pixel is read. The
// bytes go blue, green, red: 0xff0021 is stored as 0x21, 0x00, 0xff. The fourth byte of each pixel
// is not set here.
rtc::VideoFrame filled(std::uint32_t rgb) {
  auto frame = rtc::makeBlackFrame(rtc::PixelFormat::bgrx, 8, 8, 0);
  auto bytes = std::make_shared<Bytes>(frame.data->size());
  for (std::size_t i = 0; i < bytes->size(); i += 4) {
    (*bytes)[i] = static_cast<std::uint8_t>(rgb);
    (*bytes)[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
    (*bytes)[i + 2] = static_cast<std::uint8_t>(rgb >> 16);
  }
  frame.data = bytes;
  return frame;
}

// Reads the steady clock, the one "atNs" is given in, so that the two can be compared directly.
std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A remote video track on the peer's connection; frames pushed on the
// returned source reach the peer as decoded ones do.
std::shared_ptr<rtc::VideoTrackSource> receiveTrack(FakeLoop& loop, rtc::FakeWebRtcEngine& engine) {
  // An offer must have been handled before, since the track is emitted on the engine's last
  // connection. Running the loop lets the peer take the track before the caller pushes frames.
  auto source = std::make_shared<rtc::VideoTrackSource>();
  engine.lastPeerConnection()->emitTrack({std::make_shared<rtc::MediaStreamTrack>("video-1", "video", source, true),
                                          {"stream-1"}});
  loop.runUntilIdle();
  return source;
}

TEST_F(PhonePeerTest, ReportsEachNoticeableChangeOfTheCentreColourWhenAskedTo) {
  // Replaces the fixture's peer, which was built without colour reports; the offer below goes to
  // the new one.
  peer = std::make_shared<PhonePeer>(engine, [this](const ValueMap& line) { lines.push_back(line); },
                                     std::function<void()>{}, ValueMap{}, true);
  peer->handleLine(R"({"type":"offer","sdp":"v=0"})");
  loop.runUntilIdle();
  auto source = receiveTrack(loop, *engine);
  lines.clear();
  const std::int64_t before = steadyNs();
  // Small steps (rounding of the encoder) are no change, however many
  // channels move; more than 32 in one channel, either way, is.
  for (std::uint32_t rgb : {0x000000u, 0x1f1f1fu, 0x000000u, 0xff0000u, 0xff0000u, 0xe01f1fu, 0xff0000u, 0xff0021u,
                            0x200021u}) {
    // The whole series is pushed before the loop runs, so each change has to be kept until it is
    // reported; looking at the latest frame alone would lose the earlier ones.
    source->pushFrame(filled(rgb));
  }
  loop.runUntilIdle();
  const std::int64_t after = steadyNs();
  std::vector<std::string> colours;
  std::int64_t previous = before;
  for (const auto& line : lines) {
    if (line.get("type") != Value("colour")) continue;
    colours.push_back(line.get("centre").asString());
    const std::int64_t atNs = line.get("atNs").asInt();
    EXPECT_GE(atNs, previous);
    EXPECT_LE(atNs, after);
    previous = atNs;
  }
  // The first frame counts as a change. 0x1f is a step of 31 and passes unreported, as does 0xff
  // to 0xe0; 0x21 in blue is a step of 33 and is reported, and so is red falling from 0xff to
  // 0x20.
  EXPECT_EQ(colours, (std::vector<std::string>{"#000000", "#ff0000", "#ff0021", "#200021"}));

  // A change decoded just before a reset is not reported after it; the
  // next connection's first frame is reported again.
  lines.clear();
  // The loop is deliberately not run between this frame and the reset, so the change is still
  // waiting when the connection is dropped.
  source->pushFrame(filled(0x00ff00));
  peer->reset();
  peer->handleLine(R"({"type":"offer","sdp":"v=0"})");
  loop.runUntilIdle();
  auto next = receiveTrack(loop, *engine);
  // The old track still delivers, and its blue must not show up. The new track starts with the
  // colour reported last before the reset, so seeing it again proves that the remembered colour
  // was cleared too.
  source->pushFrame(filled(0x0000ff));
  next->pushFrame(filled(0x200021));
  loop.runUntilIdle();
  std::vector<Value> reported;
  for (const auto& line : lines) {
    if (line.get("type") == Value("colour")) reported.push_back(line.get("centre"));
  }
  EXPECT_EQ(reported, (std::vector<Value>{Value("#200021")}));
}

TEST_F(PhonePeerTest, WritesNoColourLinesUnlessAsked) {
  peer->handleLine(R"({"type":"offer","sdp":"v=0"})");
  loop.runUntilIdle();
  auto source = receiveTrack(loop, *engine);
  // The same black and red steps give two colour lines when reports are on.
  for (std::uint32_t rgb : {0x000000u, 0xff0000u}) source->pushFrame(filled(rgb));
  loop.runUntilIdle();
  for (const auto& line : lines) EXPECT_NE(line.get("type"), Value("colour"));
}

TEST_F(PhonePeerTest, RefusesMalformedLinesAndStopsOnQuit) {
  for (const char* line : {"not json", "[]", R"({"type":"offer"})", R"({"type":"candidate","candidate":"x"})",
                           R"({"type":"bogus"})", R"({"type":"send","label":"none","text":"x"})"}) {
    // Cleared for each input, so that the size check below means one error per line. The loop is
    // not run: the refusal has to be written before handleLine returns.
    lines.clear();
    EXPECT_TRUE(peer->handleLine(line));
    ASSERT_EQ(lines.size(), 1u) << line;
    EXPECT_EQ(lines[0].get("type"), Value("error")) << line;
  }
  EXPECT_FALSE(peer->handleLine(R"({"type":"quit"})"));
}

}  // namespace
}  // namespace orvane::phone
