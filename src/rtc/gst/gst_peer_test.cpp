// Two real peers in one process over 127.0.0.1.
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>

#include <iostream>

#include "core/async/timer.h"
#include "core/errors.h"
#include "rtc/testing/private_network.h"
#include "rtc/testing/sdp_codecs.h"
#include "rtc/testing/test_peers.h"
#include "rtc/testing/turn_server.h"
#include "rtc/sdp_edit.h"

// Full stacks for allocations, so that the leak suppressions can recognise
// GStreamer's one-time allocations (only read under AddressSanitizer).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orvane::rtc::gst {
namespace {

using testing::FramePusher;
using testing::hasSdpLine;
using testing::payloadTypeOf;
using testing::retransmissionPayloadTypeOf;
using testing::runUntil;
using testing::sdpLines;
using testing::TestPeers;
using testing::TurnServer;

struct FrameWidth : VideoSink {
  void onFrame(const VideoFrame& frame) override {
    width = frame.width;
    height = frame.height;
  }
  std::atomic<int> width{0};
  std::atomic<int> height{0};
};

class GstPeerTest : public ::testing::Test {
 protected:
  // Connected peers with video flowing.
  void connect(TestPeers& peers, ValueMap configuration = {}) {
    peers.create(std::move(configuration));
    pusher = std::make_unique<FramePusher>(peers.track->source());
    ASSERT_TRUE(peers.negotiate());
    ASSERT_TRUE(peers.waitConnected());
    ASSERT_TRUE(runUntil(loop, [&] { return peers.framesDecoded() > 10; }));
  }

  // The host's reported states, for a failure's message.
  static std::string statesOf(const TestPeers& peers) {
    std::string text;
    for (auto state : peers.hostStates) text += std::string(toString(state)) + " ";
    return text;
  }

  static IceCredentials credentialsOf(AsioLoop& loop, PeerConnection& pc) {
    auto local = loop.runUntilComplete(pc.getLocalDescription());
    return iceCredentialsOf(local.value().sdp).value();
  }

  AsioLoop loop;
  std::unique_ptr<FramePusher> pusher;
};

TEST_F(GstPeerTest, H264VideoAndTheSessionsDataChannelsReachTheAnsweringPeer) {
  TestPeers peers(loop);
  connect(peers);
  ASSERT_TRUE(runUntil(loop, [&] { return peers.phoneChannels.size() == 3; }));
  for (const char* label : {"control", "pointer", "artwork"}) ASSERT_NE(peers.phoneChannel(label), nullptr) << label;
  for (std::size_t i = 0; i < 3; ++i) {
    auto phoneSide = peers.phoneChannel(peers.hostChannels[i]->label());
    ASSERT_TRUE(runUntil(loop, [&] { return peers.hostChannels[i]->state() == DataChannelState::open; }));
    EXPECT_EQ(peers.hostChannels[i]->id(), phoneSide->id());
  }
  auto offer = loop.runUntilComplete(peers.host->getLocalDescription());
  EXPECT_EQ(maxMessageSizeOf(offer->sdp), kMaxDataChannelMessageSize);
  ASSERT_GT(peers.phoneTracks.size(), 0u);
  EXPECT_EQ(peers.phoneTracks[0]->source()->framesPushed(), peers.framesDecoded());
}

TEST_F(GstPeerTest, Vp8VideoReachesTheAnsweringPeerWhenChosen) {
  EngineOptions options;
  options.codec = VideoCodec::vp8;
  TestPeers peers(loop, options);
  connect(peers);
  auto offer = loop.runUntilComplete(peers.host->getLocalDescription());
  EXPECT_NE(offer->sdp.find("VP8/90000"), std::string::npos);
}

TEST_F(GstPeerTest, A256KiBPacketPassesAndOneByteMoreIsRefused) {
  TestPeers peers(loop);
  connect(peers);
  auto control = peers.hostChannels[0];
  // A JSON text, as a message that SCTP may deliver in parts must be.
  const std::string largest = '"' + std::string(kMaxDataChannelMessageSize - 2, 'x') + '"';
  ASSERT_TRUE(runUntil(loop, [&] { return control->state() == DataChannelState::open && peers.phoneChannel("control"); }));
  std::vector<std::size_t> received;
  auto subscription = peers.phoneChannel("control")->messages().listen(
      [&](const DataChannelMessage& message) { received.push_back(message.text == largest ? 0 : message.size()); });
  loop.runUntilComplete(control->send(DataChannelMessage::fromText(largest)));
  EXPECT_THROW(control->send(DataChannelMessage::fromText(largest + "y")), ArgumentError);
  ASSERT_TRUE(runUntil(loop, [&] { return !received.empty(); }));
  // 0 stands for the packet sent, intact.
  EXPECT_EQ(received, std::vector<std::size_t>{0});
}

TEST_F(GstPeerTest, AMessageThatCannotBeFramedIsReportedAndTheNextOneArrives) {
  TestPeers peers(loop);
  connect(peers);
  auto control = peers.hostChannels[0];
  ASSERT_TRUE(runUntil(loop, [&] { return control->state() == DataChannelState::open && peers.phoneChannel("control"); }));
  std::vector<std::string> received;
  auto subscription = peers.phoneChannel("control")->messages().listen(
      [&](const DataChannelMessage& message) { received.push_back(message.text); },
      [&](std::exception_ptr error) { received.push_back(errorTextOf(error)); });
  // Texts that are not JSON, of one piece and of two whole pieces: nothing
  // tells where they end.
  const std::string packet = R"({"kind":"control"})";
  for (std::size_t size : {std::size_t{65536}, std::size_t{2 * 66304}}) {
    loop.runUntilComplete(control->send(DataChannelMessage::fromText(std::string(size, 'x'))));
    loop.runUntilComplete(control->send(DataChannelMessage::fromText(packet)));
  }
  ASSERT_TRUE(runUntil(loop, [&] { return received.size() >= 4; }));
  const auto dropped = UnframableMessageError(false, UnframableMessageError::Reason::notJson).toString();
  EXPECT_EQ(received, (std::vector<std::string>{dropped, packet, dropped, packet}));
}

TEST_F(GstPeerTest, AChannelCloseCompletesOnceBothEndsHaveClosedTheChannel) {
  TestPeers peers(loop);
  connect(peers);
  auto control = peers.hostChannels[0];
  ASSERT_TRUE(runUntil(loop, [&] { return control->state() == DataChannelState::open && peers.phoneChannel("control"); }));
  const auto phoneSide = peers.phoneChannel("control");
  loop.runUntilComplete(control->close());
  // The close completes on the phone's answering reset, not at once: by
  // then our reset has left, whatever tears the pipeline down next.
  EXPECT_EQ(control->state(), DataChannelState::closed);
  ASSERT_TRUE(runUntil(loop, [&] { return phoneSide->state() == DataChannelState::closed; }));
}

TEST_F(GstPeerTest, IceRestartBringsNewCredentialsWhileVideoKeepsFlowing) {
  TestPeers peers(loop);
  connect(peers);
  const auto hostBefore = credentialsOf(loop, *peers.host);
  const auto phoneBefore = credentialsOf(loop, *peers.phone);
  const auto candidatesBefore = peers.hostCandidates.size();

  std::vector<IceConnectionState> iceStates;
  auto watch = peers.host->iceConnectionStates().listen([&](const IceConnectionState& s) { iceStates.push_back(s); });
  loop.runUntilComplete(peers.host->restartIce());
  ASSERT_TRUE(peers.negotiate(true));
  const auto hostAfter = credentialsOf(loop, *peers.host);
  const auto phoneAfter = credentialsOf(loop, *peers.phone);
  std::cout << "host ufrag " << hostBefore.ufrag << " -> " << hostAfter.ufrag << ", phone ufrag " << phoneBefore.ufrag
            << " -> " << phoneAfter.ufrag << "\n";
  EXPECT_NE(hostAfter, hostBefore);
  EXPECT_NE(phoneAfter, phoneBefore);
  auto phoneRemote = loop.runUntilComplete(peers.phone->getRemoteDescription());
  EXPECT_EQ(iceCredentialsOf(phoneRemote->sdp), hostAfter);
  // The candidates went to the phone again, for the restarted stream.
  EXPECT_GT(peers.hostCandidates.size(), candidatesBefore);

  const auto framesAtRestart = peers.framesDecoded();
  ASSERT_TRUE(runUntil(loop, [&] { return peers.framesDecoded() > framesAtRestart + 60; }));
  EXPECT_TRUE(peers.waitConnected());
  // The agent really restarted: its checks began again.
  EXPECT_NE(std::find(iceStates.begin(), iceStates.end(), IceConnectionState::checking), iceStates.end());
}

// The lines of a description but those a later offer may change (and
// another connection has of its own): its origin, its credentials and its
// candidates.
std::vector<std::string> mediaDescriptionOf(const std::string& sdp) {
  std::vector<std::string> kept;
  for (auto& line : sdpLines(sdp)) {
    if (line.starts_with("o=") || line.starts_with("a=ice-ufrag:") || line.starts_with("a=ice-pwd:") ||
        line.starts_with("a=candidate:") || line.starts_with("a=end-of-candidates")) {
      continue;
    }
    kept.push_back(std::move(line));
  }
  return kept;
}

// Retransmission adds to the offer, for its codec, the generic NACK feedback
// and an RTX payload after it; the payload types, the codec order and every
// other line stay as they are without it.
TEST_F(GstPeerTest, RetransmissionAddsNackAndAnRtxPayloadToTheOfferAndNothingElse) {
  struct Case {
    VideoCodec codec;
    const char* name;
    std::string payloadType;
  };
  for (const Case& c : {Case{VideoCodec::h264, "H264", "96"}, Case{VideoCodec::vp8, "VP8", "97"}}) {
    std::vector<std::string> offers;
    for (bool retransmission : {false, true}) {
      EngineOptions options;
      options.codec = c.codec;
      options.retransmission = retransmission;
      TestPeers peers(loop, options);
      peers.create();
      offers.push_back(loop.runUntilComplete(peers.host->createOffer({})).sdp);
    }
    EXPECT_EQ(retransmissionPayloadTypeOf(offers[0], c.payloadType), "") << c.name;
    EXPECT_EQ(payloadTypeOf(offers[1], c.name), c.payloadType);
    const std::string rtx = retransmissionPayloadTypeOf(offers[1], c.payloadType);
    ASSERT_NE(rtx, "") << offers[1];
    std::vector<std::string> withoutAdditions;
    for (auto line : mediaDescriptionOf(offers[1])) {
      if (line == "a=rtcp-fb:" + c.payloadType + " nack" || line == "a=rtpmap:" + rtx + " rtx/90000" ||
          line == "a=fmtp:" + rtx + " apt=" + c.payloadType) {
        continue;
      }
      if (line.starts_with("m=video ")) {
        ASSERT_TRUE(line.ends_with(" " + c.payloadType + " " + rtx)) << line;
        line.resize(line.size() - rtx.size() - 1);
      }
      withoutAdditions.push_back(line);
    }
    EXPECT_EQ(withoutAdditions, mediaDescriptionOf(offers[0])) << c.name;
  }
}

// The in-process phone declines retransmission, as a phone may: its answer
// carries neither NACK nor RTX, and the video reaches it all the same.
TEST_F(GstPeerTest, APhoneThatDeclinesRetransmissionGetsTheVideo) {
  TestPeers peers(loop);
  connect(peers);
  const auto offer = loop.runUntilComplete(peers.host->getLocalDescription()).value().sdp;
  const auto answer = loop.runUntilComplete(peers.phone->getLocalDescription()).value().sdp;
  EXPECT_NE(retransmissionPayloadTypeOf(offer, "96"), "");
  EXPECT_EQ(retransmissionPayloadTypeOf(answer, "96"), "") << answer;
  EXPECT_FALSE(hasSdpLine(answer, "a=rtcp-fb:96 nack")) << answer;
  const auto frames = peers.framesDecoded();
  ASSERT_TRUE(runUntil(loop, [&] { return peers.framesDecoded() > frames + 30; }));
}

TEST_F(GstPeerTest, ARestartOfferKeepsTheMediaAndItsCandidatesFollowIt) {
  TestPeers peers(loop);
  connect(peers);
  const auto first = loop.runUntilComplete(peers.host->getLocalDescription()).value();

  bool described = false;
  int early = 0;
  int candidates = 0;
  auto watch = peers.host->iceCandidates().listen([&](const IceCandidate&) {
    ++candidates;
    if (!described) ++early;
  });
  loop.runUntilComplete(peers.host->restartIce());
  const auto offer = loop.runUntilComplete(peers.host->createOffer({}));
  EXPECT_NE(iceCredentialsOf(offer.sdp), iceCredentialsOf(first.sdp));
  EXPECT_EQ(mediaDescriptionOf(offer.sdp), mediaDescriptionOf(first.sdp));
  auto set = peers.host->setLocalDescription(offer);
  set.onComplete([&] { described = true; });
  loop.runUntilComplete(set);
  ASSERT_TRUE(runUntil(loop, [&] { return candidates > 0; }));
  EXPECT_EQ(early, 0) << "candidates signalled before their description was applied";

  // Completing the restart with another offer still works.
  ASSERT_TRUE(peers.negotiate(true));
  const auto framesAtRestart = peers.framesDecoded();
  ASSERT_TRUE(runUntil(loop, [&] { return peers.framesDecoded() > framesAtRestart + 30; }));
}

// Refusals that come after the engine built something for the request: a
// negotiated channel without an id (after its options were built) and a
// description of an unknown type (after its text was parsed). What was
// built must go with the refusal; LeakSanitizer reports it otherwise.
TEST_F(GstPeerTest, RefusedRequestsLeaveNothingBehind) {
  TestPeers peers(loop);
  peers.create();
  DataChannelInit negotiated;
  negotiated.negotiated = true;
  EXPECT_THROW(peers.host->createDataChannel("orphan", negotiated), ArgumentError);

  const auto offer = loop.runUntilComplete(peers.host->createOffer({}));
  EXPECT_THROW(peers.phone->setRemoteDescription(SessionDescription{"rollback", offer.sdp}), ArgumentError);
}

TEST_F(GstPeerTest, ATurnServerAddedToALiveConnectionGivesRelayCandidates) {
  TurnServer turn;
  TestPeers peers(loop);
  connect(peers);
  auto relayed = [&] {
    for (const auto& c : peers.hostCandidates) {
      if (c.candidate.find("typ relay") != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_FALSE(relayed());
  ValueMap configuration{
      {"iceServers", ValueList{ValueMap{{"urls", ValueList{turn.url()}},
                                        {"username", TurnServer::kUsername},
                                        {"credential", TurnServer::kCredential}}}},
      {"bundlePolicy", "max-bundle"}};
  loop.runUntilComplete(peers.host->setConfiguration(configuration));
  std::vector<IceConnectionState> iceStates;
  auto watch = peers.host->iceConnectionStates().listen([&](const IceConnectionState& s) { iceStates.push_back(s); });
  loop.runUntilComplete(peers.host->restartIce());
  ASSERT_TRUE(peers.negotiate(true));
  ASSERT_TRUE(runUntil(loop, relayed, std::chrono::seconds(10)));
  const auto frames = peers.framesDecoded();
  ASSERT_TRUE(runUntil(loop, [&] { return peers.framesDecoded() > frames + 30; }));
}

TEST_F(GstPeerTest, SenderParametersGateScaleAndResumeTheVideo) {
  TestPeers peers(loop);
  connect(peers);
  auto parameters = peers.sender->parameters();
  parameters.encodings[0].active = false;
  ASSERT_TRUE(loop.runUntilComplete(peers.sender->setParameters(parameters)));
  // Frames already in flight drain; then the count stands still.
  std::uint64_t paused = peers.framesDecoded();
  int unchanged = 0;
  auto stopped = Timer::periodic(std::chrono::milliseconds(500), [&] {
    const auto now = peers.framesDecoded();
    unchanged = now == paused ? unchanged + 1 : 0;
    paused = now;
  });
  ASSERT_TRUE(runUntil(loop, [&] { return unchanged >= 3; }));
  stopped.cancel();

  parameters.encodings[0].active = true;
  parameters.encodings[0].scaleResolutionDownBy = 2.0;
  parameters.encodings[0].maxBitrate = 500'000;
  ASSERT_TRUE(loop.runUntilComplete(peers.sender->setParameters(parameters)));
  auto size = std::make_shared<FrameWidth>();
  peers.phoneTracks.at(0)->source()->addSink(size);
  ASSERT_TRUE(runUntil(loop, [&] { return size->width.load() == 160; }));
  EXPECT_EQ(peers.sender->parameters(), parameters);
  auto wrongCount = parameters;
  wrongCount.encodings.push_back({});
  EXPECT_THROW(peers.sender->setParameters(wrongCount), ArgumentError);
}

// The encoder's key-frame request (here: the one a resumed sender makes,
// which travels the same way as the far end's PLI) reaches the producer.
TEST_F(GstPeerTest, AKeyFrameRequestOfTheEncoderReachesTheTracksProducer) {
  TestPeers peers(loop);
  connect(peers);
  auto requests = std::make_shared<std::atomic<int>>(0);
  peers.track->source()->setKeyFrameRequestHandler([requests] { requests->fetch_add(1); });
  auto parameters = peers.sender->parameters();
  parameters.encodings[0].active = false;
  ASSERT_TRUE(loop.runUntilComplete(peers.sender->setParameters(parameters)));
  const int before = requests->load();
  parameters.encodings[0].active = true;
  ASSERT_TRUE(loop.runUntilComplete(peers.sender->setParameters(parameters)));
  ASSERT_TRUE(runUntil(loop, [&] { return requests->load() > before; }));
  peers.track->source()->setKeyFrameRequestHandler(nullptr);
}

TEST_F(GstPeerTest, AFrameLargerThanTheH264LevelAllowsIsScaledDownToFitIt) {
  TestPeers peers(loop);
  peers.create();
  pusher = std::make_unique<FramePusher>(peers.track->source(), 1920, 1080);
  ASSERT_TRUE(peers.negotiate());
  ASSERT_TRUE(peers.waitConnected());
  ASSERT_TRUE(runUntil(loop, [&] { return !peers.phoneTracks.empty(); }));
  auto size = std::make_shared<FrameWidth>();
  peers.phoneTracks.at(0)->source()->addSink(size);
  const auto before = peers.framesDecoded();
  ASSERT_TRUE(runUntil(loop, [&] { return peers.framesDecoded() > before + 10; }));
  // 1280x720 is the largest 16:9 picture the level takes.
  EXPECT_EQ(size->width.load(), 1280);
  EXPECT_EQ(size->height.load(), 720);
}

TEST_F(GstPeerTest, StatisticsUseStandardNamesAndReportTheVideoSent) {
  TestPeers peers(loop);
  connect(peers);
  std::vector<StatsReport> stats;
  auto hasRoundTrip = [&] {
    stats = loop.runUntilComplete(peers.host->getStats());
    for (const auto& report : stats) {
      if (report.type == "candidate-pair" && report.values.contains("currentRoundTripTime")) return true;
    }
    return false;
  };
  ASSERT_TRUE(runUntil(loop, hasRoundTrip, std::chrono::seconds(15)));
  std::map<std::string, const StatsReport*> byType;
  for (const auto& report : stats) byType[report.type] = &report;
  ASSERT_TRUE(byType.count("outbound-rtp"));
  EXPECT_GT(byType["outbound-rtp"]->values.get("framesEncoded").asInt(), 0);
  EXPECT_GT(byType["outbound-rtp"]->values.get("bytesSent").asInt(), 0);
  ASSERT_TRUE(byType.count("local-candidate"));
  EXPECT_FALSE(byType["local-candidate"]->values.get("url").isNull());
  ASSERT_TRUE(byType.count("transport"));
  EXPECT_TRUE(byType["transport"]->values.get("selectedCandidatePairId").isString());
}

TEST_F(GstPeerTest, AVanishedAnswererIsReportedDisconnectedAndThenFailed) {
  EngineOptions options;
  options.rtcpSilenceFailed = std::chrono::seconds(2);
  TestPeers peers(loop, options);
  connect(peers);
  const auto start = loop.now();
  loop.runUntilComplete(peers.phone->dispose());
  peers.phone.reset();
  const auto seen = [&](PeerConnectionState state) {
    return std::find(peers.hostStates.begin(), peers.hostStates.end(), state) != peers.hostStates.end();
  };
  ASSERT_TRUE(runUntil(loop, [&] { return seen(PeerConnectionState::disconnected); })) << statesOf(peers);
  std::cout << "disconnected after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(loop.now() - start).count() << " ms\n";
  ASSERT_TRUE(runUntil(loop, [&] { return peers.hostStates.back() == PeerConnectionState::failed; }))
      << statesOf(peers);
}

// The two peers in a network namespace of the test's own, where their link
// can be cut without touching anyone else's loopback.
class GstPeerOnAPrivateNetwork : public GstPeerTest {
 protected:
  // Before any peer exists: a namespace is per thread.
  static void SetUpTestSuite() { *networkProblem() = testing::enterPrivateNetwork(); }

  void SetUp() override {
    if (!networkProblem()->empty()) GTEST_SKIP() << "no private network namespace: " << *networkProblem();
  }

  static std::string* networkProblem() {
    static std::string problem;
    return &problem;
  }
};

// A link cut for longer than the silence that reports a loss, then an ICE
// restart (as the session makes on that loss) and the link back: once ICE
// has its path again the connection is connected, not disconnected again
// for the silence of the outage that just ended.
TEST_F(GstPeerOnAPrivateNetwork, AConnectionBackAfterAnOutageIsNotReportedLostForTheOutage) {
  TestPeers peers(loop);
  connect(peers);
  testing::setLoopbackCut(true);
  ASSERT_TRUE(runUntil(loop, [&] { return peers.hostStates.back() == PeerConnectionState::disconnected; }))
      << statesOf(peers);
  loop.runUntilComplete(peers.host->restartIce());
  ASSERT_TRUE(peers.negotiate(true));
  ASSERT_TRUE(runUntil(loop, [&] { return peers.hostStates.back() == PeerConnectionState::connecting; }))
      << statesOf(peers);
  const auto restarted = peers.hostStates.size() - 1;
  testing::setLoopbackCut(false);
  const auto framesAtReturn = peers.framesDecoded();
  ASSERT_TRUE(runUntil(loop, [&] { return peers.framesDecoded() > framesAtReturn + 30; })) << statesOf(peers);
  EXPECT_EQ(std::vector<PeerConnectionState>(peers.hostStates.begin() + restarted, peers.hostStates.end()),
            (std::vector<PeerConnectionState>{PeerConnectionState::connecting, PeerConnectionState::connected}))
      << statesOf(peers);
}

}  // namespace
}  // namespace orvane::rtc::gst
