// The session over the real engine against a phone in a child process that
// speaks the phone simulator's JSON lines: orvane-phone (tools/phone), or
// headless Chromium behind the same lines (tools/browser-phone). The
// session's signaling goes through the real WebSocket client to a local
// server, where the test relays it to the phone.
//
// orvane-phone runs on 127.0.0.1. Chromium gathers no candidates on
// loopback alone, so its tests move the whole test process into a network
// namespace of its own with one veth address, and limit the engine to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/async/asio_loop.h"
#include "core/async/timer.h"
#include "core/errors.h"
#include "core/json.h"
#include "platform/websocket_client.h"
#include "platform/testing/websocket_test_server.h"
#include "protocol/control_acknowledgement.h"
#include "protocol/control_message.h"
#include "protocol/protocol_envelope.h"
#include "rtc/gst/gst_engine.h"
#include "rtc/testing/private_network.h"
#include "rtc/testing/test_peers.h"
#include "rtc/testing/turn_server.h"
#include "session/identity/device_identity.h"
#include "session/transport/platform_signaling_socket.h"
#include "session/transport/websocket_signaling_transport.h"
#include "session/webrtc/testing/phone_relay.h"
#include "session/webrtc/testing/pushed_video_capture.h"
#include "session/webrtc/webrtc_session.h"

// Full stacks for allocations, so that the leak suppressions can recognise
// GStreamer's one-time allocations (only read under AddressSanitizer).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using platform::testing::WebSocketTestServer;
using protocol::SignalType;
using rtc::testing::runUntil;

constexpr const char* kSessionId = "session-1";
constexpr const char* kHostId = "host-device";
constexpr std::size_t kPacketBytes = WebRtcSession::kMaxPacketBytes;

// The engine as the session gets it, keeping the connections it made so
// that the test can read their statistics.
class RecordingEngine final : public rtc::WebRtcEngine {
 public:
  explicit RecordingEngine(std::shared_ptr<rtc::WebRtcEngine> engine) : engine_(std::move(engine)) {}
  Future<void> initialize() override { return engine_->initialize(); }
  Future<std::shared_ptr<rtc::PeerConnection>> createPeerConnection(ValueMap configuration) override {
    auto made = engine_->createPeerConnection(std::move(configuration));
    made.onComplete([this, made] {
      if (!made.hasError()) connections.push_back(made.get());
    });
    return made;
  }
  std::vector<std::shared_ptr<rtc::PeerConnection>> connections;

 private:
  std::shared_ptr<rtc::WebRtcEngine> engine_;
};

std::string describe(const std::vector<ConnectionDiagnostics>& samples) {
  std::string out = std::to_string(samples.size()) + " samples";
  if (samples.empty()) return out;
  const auto& last = samples.back();
  return out + "; last: route " + std::string(toString(last.route)) + ", relay " +
         std::string(toString(last.relayTransport)) + ", quality " + std::string(toString(last.quality)) +
         ", video " + std::string(toString(last.videoFlow)) + ", kbps " +
         (last.bitrateKbps ? std::to_string(*last.bitrateKbps) : "none");
}

std::string describe(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : ", ") + text;
  return out.empty() ? "none" : out;
}

// A control packet of exactly `size` bytes: blanks between its members.
std::string paddedControlPacket(const protocol::ControlMessage& message, std::size_t size) {
  const std::string head = R"({"kind":"control",)";
  const std::string tail = R"("message":)" + toJson(Value(message.toJson())) + "}";
  return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

// Which phone and which path a scenario runs with.
struct Path {
  rtc::gst::VideoCodec codec = rtc::gst::VideoCodec::h264;
  // "udp" or "tcp": both peers know a TURN server and the phone relays only.
  std::string relay;
};

class WebRtcSessionScenario : public ::testing::Test {
 protected:
  // The phone's command line for the address and ICE servers.
  virtual std::vector<std::string> phoneCommand(const std::vector<std::string>& iceArguments) const = 0;
  virtual std::string address() const = 0;
  // Whether the phone reports what it sees of the data channels' parameters.
  virtual bool reportsChannelParameters() const = 0;
  // Whether the TURN server refuses to relay to the host's own address, so
  // that over a relay the host relays too (as behind a strict firewall).
  // Possible only where the host has an address apart from the server's.
  virtual bool hostMustRelay() const = 0;
  virtual std::string turnAddress() const = 0;

  void start(const Path& path) {
    path_ = path;
    std::vector<std::string> iceArguments;
    std::vector<protocol::IceServer> iceServers;
    if (!path.relay.empty()) {
      turn = std::make_unique<rtc::testing::TurnServer>(turnAddress(), hostMustRelay() ? address() : "");
      const auto url = turn->url(path.relay);
      iceArguments = {"--ice-server", url, "--username", rtc::testing::TurnServer::kUsername, "--credential",
                      rtc::testing::TurnServer::kCredential, "--relay-only"};
      iceServers.emplace_back(std::vector<std::string>{url}, rtc::testing::TurnServer::kUsername,
                              rtc::testing::TurnServer::kCredential);
    }
    rtc::gst::EngineOptions engineOptions;
    engineOptions.localAddresses = {address()};
    engineOptions.codec = path.codec;
    auto gstEngine = rtc::gst::GstWebRtcEngine::create(loop, engineOptions);
    loop.runUntilComplete(gstEngine->initialize());
    engine = std::make_shared<RecordingEngine>(gstEngine);
    relay = std::make_unique<testing::PhoneRelay>(loop, kSessionId, phoneCommand(iceArguments));

    auto connector = std::make_shared<platform::BeastWebSocketConnector>();
    WebRtcSession::Options options;
    options.captureController = capture;
    options.deviceId = kHostId;
    options.iceServers = iceServers;
    options.identity = std::make_shared<const DeviceIdentity>(loop.runUntilComplete(DeviceIdentity::generate()));
    options.onAuthorizationTermination = [](const SessionAuthorizationTermination&) { return makeReadyFuture(); };
    options.sessionId = kSessionId;
    options.signaling = WebSocketSignalingTransport::create(
        server.origin() + "/v1/rooms/session-1/socket", {},
        std::make_shared<PlatformSignalingSocketConnector>(connector));
    options.engine = engine;
    options.recordDiagnostic = [](std::string_view, const ValueMap&) {};
    options.flushDiagnostics = [] {};
    options.diagnosticSessionId = "0000000000000001";
    session = WebRtcSession::create(std::move(options));
    subscriptions.push_back(session->controlMessages().listen(
        [this](const protocol::ControlMessage& message) { controls.push_back(message); },
        [this](std::exception_ptr error) { controlErrors.push_back(errorTextOf(error)); }));
    subscriptions.push_back(session->dataChannelReady().listen([this](const bool& ready) { channelReady = ready; }));
    subscriptions.push_back(session->diagnostics().listen(
        [this](const ConnectionDiagnostics& sample) { samples.push_back(sample); }));
    subscriptions.push_back(
        session->statuses().listen([this](const SessionStatus& status) { phases.push_back(status.phase); }));
  }

  void TearDown() override {
    pusher.reset();
    if (session) loop.runUntilComplete(session->close(SessionCloseReason::local, true));
    if (relay) relay->stop();
    runUntil(loop, [] { return false; }, 500ms);
    session.reset();
    relay.reset();
    engine.reset();
    runUntil(loop, [] { return false; }, 500ms);
  }

  // The whole road: connection, video, channels, control, large packets, a
  // host-started ICE restart, the route, and a phone that vanishes.
  void runScenario() {
    connectPhone();
    if (HasFatalFailure()) return;
    EXPECT_GE(relay->offers, 1);

    // Video decoded at the source's size.
    ASSERT_TRUE(runUntil(loop, [&] { return relay->framesDecoded > 10; }, 30s));
    EXPECT_EQ(relay->frameWidth, 320);
    EXPECT_EQ(relay->frameHeight, 240);

    checkChannels();
    checkControlAndPackets();
    checkIceRestart();
    checkRoute();
    checkVanishedPhone();
    EXPECT_TRUE(relay->errors.empty()) << relay->errors.front();
  }

  // Activation and the phone's hello, up to a connected peer.
  void connectPhone() {
    pusher = std::make_unique<rtc::testing::FramePusher>(capture->track->source());
    loop.runUntilComplete(session->connectSignaling());
    ASSERT_TRUE(runUntil(loop, [&] { return !server.peers().empty(); }));
    relay->attach(server.peers()[0]);
    loop.runUntilComplete(session->activate());

    relay->send(SignalType::hello, ValueMap{{"role", "client"}, {"endpointInstanceId", "0123456789abcdef"}});
    ASSERT_TRUE(runUntil(loop, [&] { return session->phase() == SessionPhase::connected; }, 30s))
        << "phone states: " << describe(relay->states) << "; errors: " << describe(relay->errors)
        << "; session phase: " << toString(session->phase());
  }

  void checkChannels() {
    ASSERT_TRUE(runUntil(loop, [&] { return channelReady && relay->openChannels.size() == 3; }, 30s))
        << "ready " << channelReady << ", open at the phone " << relay->openChannels.size() << ", phone errors "
        << relay->errors.size();
    if (!reportsChannelParameters()) return;
    struct Expected {
      const char* label;
      bool ordered;
      Value maxRetransmits;
    };
    // The stream ids follow the DTLS roles; each channel has its own.
    std::vector<std::int64_t> ids;
    for (const Expected& e : {Expected{"control", true, Value()}, Expected{"pointer", false, Value(1)},
                              Expected{"artwork", false, Value(1)}}) {
      const ValueMap* seen = relay->channel(e.label);
      ASSERT_NE(seen, nullptr) << e.label;
      EXPECT_EQ(seen->get("ordered"), Value(e.ordered)) << e.label;
      EXPECT_EQ(seen->get("maxRetransmits"), e.maxRetransmits) << e.label;
      EXPECT_EQ(seen->get("maxPacketLifeTime"), Value()) << e.label;
      EXPECT_EQ(seen->get("protocol"), Value("sctp")) << e.label;
      ASSERT_TRUE(seen->get("id").ifInt()) << e.label;
      ids.push_back(*seen->get("id").ifInt());
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  }

  void checkControlAndPackets() {
    const protocol::ControlMessage message(1, 1, protocol::ControlType::pointerMove,
                                           ValueMap{{"x", 0.5}, {"y", 0.25}});
    relay->sendOnChannel("control", toJson(Value(ValueMap{{"kind", "control"}, {"message", message.toJson()}})));
    ASSERT_TRUE(runUntil(loop, [&] { return !controls.empty(); }, 20s));
    EXPECT_EQ(controls.front(), message);

    loop.runUntilComplete(session->sendControlAcknowledgement(
        protocol::ControlAcknowledgement(1, protocol::ControlAckDisposition::applied, std::nullopt)));
    ASSERT_TRUE(runUntil(loop, [&] { return !relay->messages.empty(); }, 20s));
    EXPECT_EQ(relay->messages.front().first, "control");
    const auto ack = parseJson(relay->messages.front().second).asMap();
    EXPECT_EQ(ack.get("kind"), Value("input-ack"));
    EXPECT_EQ(ack.get("message").asMap().get("sequence"), Value(1));

    // The largest packet, from the phone: whole, as one control message.
    const protocol::ControlMessage large(2, 2, protocol::ControlType::pointerMove,
                                         ValueMap{{"x", 0.75}, {"y", 0.5}});
    relay->sendOnChannel("control", paddedControlPacket(large, kPacketBytes));
    ASSERT_TRUE(runUntil(loop, [&] { return controls.size() == 2; }, 20s));
    EXPECT_EQ(controls.back(), large);
    EXPECT_TRUE(controlErrors.empty()) << controlErrors.front();

    // One byte more is refused by the phone's own stack (the limit is in
    // our description), and nothing of it reaches the session.
    relay->sendOnChannel("control", paddedControlPacket(large, kPacketBytes + 1));
    ASSERT_TRUE(runUntil(loop, [&] { return !relay->errors.empty(); }, 20s));
    relay->errors.clear();

    // The largest packet, from the host: a signal padded to the limit. The
    // envelope's size is measured with a small one first.
    loop.runUntilComplete(session->sendDataSignal(SignalType::sourceThumbnail, ValueMap{{"data", ""}}));
    ASSERT_TRUE(runUntil(loop, [&] { return relay->messages.size() == 2; }, 20s));
    const std::size_t envelope = relay->messages.back().second.size();
    loop.runUntilComplete(session->sendDataSignal(SignalType::sourceThumbnail,
                                                  ValueMap{{"data", std::string(kPacketBytes - envelope, 'x')}}));
    ASSERT_TRUE(runUntil(loop, [&] { return relay->messages.size() == 3; }, 20s));
    EXPECT_EQ(relay->messages.back().second.size(), kPacketBytes);
    EXPECT_EQ(controls.size(), 2u);
    EXPECT_TRUE(controlErrors.empty()) << controlErrors.front();
  }

  void checkIceRestart() {
    ASSERT_TRUE(runUntil(loop, [&] { return !relay->stream.empty(); }, 20s));
    const std::string stream = relay->stream;
    const int offers = relay->offers;
    loop.runUntilComplete(session->notifyNetworkPathChanged(false));
    ASSERT_TRUE(runUntil(loop, [&] { return relay->offers > offers && relay->answers >= relay->offers; }, 20s));
    ASSERT_TRUE(runUntil(loop, [&] { return session->phase() == SessionPhase::connected; }, 20s));
    // The same inbound stream goes on counting decoded frames.
    const auto frames = relay->framesDecoded;
    ASSERT_TRUE(runUntil(loop, [&] { return relay->framesDecoded > frames + 30; }, 20s));
    EXPECT_EQ(relay->stream, stream);
    EXPECT_EQ(relay->streams, 1);
    // No re-offers were needed. Where the relay refuses the host's own
    // address, the agent's regular nomination waits for that pair's checks
    // to time out, which outlasts the session's re-offer gap.
    if (!hostMustRelay() || path_.relay.empty()) {
      EXPECT_EQ(relay->offers, offers + 1);
    }
  }

  // Samples from the engine's statistics: the route, and the video the
  // phone decodes as a bitrate once the host expects video.
  void checkRoute() {
    session->setVideoExpected(true);
    const auto before = samples.size();
    // A loaded machine can first report a few bytes before any frame has
    // been decoded: wait for the video itself.
    ASSERT_TRUE(runUntil(
        loop,
        [&] {
          return samples.size() > before && samples.back().bitrateKbps.value_or(0) > 0 &&
                 samples.back().videoFlow == VideoFlowState::flowing;
        },
        30s))
        << describe(samples);
    const auto& sample = samples.back();
    // Quality follows loss and round-trip time, which a loaded machine moves;
    // what holds is that flowing video over a known route is rated at all.
    EXPECT_NE(sample.quality, ConnectionQuality::unknown) << describe(samples);
    EXPECT_EQ(sample.videoFlow, VideoFlowState::flowing);
    EXPECT_LE(*sample.bitrateKbps, WebRtcSession::kVideoMaxBitrate / 1000);
    EXPECT_GT(sample.framesPerSecond.value_or(0), 0);
    if (path_.relay.empty()) {
      EXPECT_EQ(sample.route, ConnectionRoute::direct) << describe(samples);
      EXPECT_EQ(sample.relayTransport, ConnectionRelayTransport::none);
      return;
    }
    EXPECT_EQ(sample.route, ConnectionRoute::relay) << describe(samples);
    checkRelayStatistics();
  }

  // The host's own relay candidate names the configured server and its
  // transport, and the sample reports that transport. webrtcbin lists the
  // candidates of the selected pair only.
  void checkRelayStatistics() {
    ASSERT_FALSE(engine->connections.empty());
    const auto report = loop.runUntilComplete(engine->connections.back()->getStats());
    const rtc::StatsReport* pair = nullptr;
    for (const auto& entry : report) {
      if (entry.type == "candidate-pair" && entry.values.get("selected") == Value(true)) pair = &entry;
    }
    ASSERT_NE(pair, nullptr);
    const rtc::StatsReport* local = nullptr;
    for (const auto& entry : report) {
      if (entry.id == pair->values.get("localCandidateId").asString()) local = &entry;
    }
    ASSERT_NE(local, nullptr);
    const auto& sample = samples.back();
    if (local->values.get("candidateType") != Value("relay")) {
      // Only the phone relays: how it reaches its server is its own.
      EXPECT_FALSE(hostMustRelay());
      EXPECT_EQ(sample.relayTransport, ConnectionRelayTransport::unknown) << describe(samples);
      return;
    }
    EXPECT_EQ(local->values.get("url"), Value(turn->url(path_.relay)));
    EXPECT_EQ(local->values.get("relayProtocol"), Value(path_.relay));
    EXPECT_EQ(sample.relayTransport,
              path_.relay == "tcp" ? ConnectionRelayTransport::tcp : ConnectionRelayTransport::udp)
        << describe(samples);
  }

  // A phone that vanishes without a word is reported within seconds.
  void checkVanishedPhone() {
    ASSERT_EQ(session->phase(), SessionPhase::connected);
    const auto reported = phases.size();
    relay->vanish();
    ASSERT_TRUE(runUntil(loop, [&] {
      return std::find(phases.begin() + static_cast<std::ptrdiff_t>(reported), phases.end(),
                       SessionPhase::reconnecting) != phases.end();
    }, 6s)) << "phase: " << toString(session->phase());
  }

  AsioLoop loop;
  WebSocketTestServer server{WebSocketTestServer::Mode::plain};
  Path path_;
  std::unique_ptr<rtc::testing::TurnServer> turn;
  std::shared_ptr<RecordingEngine> engine;
  std::shared_ptr<testing::PushedVideoCapture> capture = std::make_shared<testing::PushedVideoCapture>();
  std::unique_ptr<rtc::testing::FramePusher> pusher;
  std::unique_ptr<testing::PhoneRelay> relay;
  std::shared_ptr<WebRtcSession> session;
  std::vector<protocol::ControlMessage> controls;
  std::vector<std::string> controlErrors;
  std::vector<ConnectionDiagnostics> samples;
  std::vector<SessionPhase> phases;
  bool channelReady = false;
  std::vector<StreamSubscription> subscriptions;
};

// orvane-phone, on 127.0.0.1.
class SimulatorPhoneScenario : public WebRtcSessionScenario {
 protected:
  std::vector<std::string> phoneCommand(const std::vector<std::string>& iceArguments) const override {
    std::vector<std::string> command{ORVANE_PHONE_EXECUTABLE, "--local-address", address()};
    command.insert(command.end(), iceArguments.begin(), iceArguments.end());
    return command;
  }
  std::string address() const override { return "127.0.0.1"; }
  bool reportsChannelParameters() const override { return false; }
  bool hostMustRelay() const override { return false; }
  std::string turnAddress() const override { return "127.0.0.1"; }
};

TEST_F(SimulatorPhoneScenario, H264) {
  start({rtc::gst::VideoCodec::h264, ""});
  runScenario();
}

TEST_F(SimulatorPhoneScenario, Vp8) {
  start({rtc::gst::VideoCodec::vp8, ""});
  runScenario();
}

TEST_F(SimulatorPhoneScenario, OverATurnRelayOnUdp) {
  start({rtc::gst::VideoCodec::h264, "udp"});
  runScenario();
}

// Headless Chromium, in the test's own network namespace.
class BrowserPhoneScenario : public WebRtcSessionScenario {
 protected:
  // Before the fixture's server starts: a namespace is per thread.
  static void SetUpTestSuite() { *networkProblem() = rtc::testing::enterPrivateNetwork(); }

  void SetUp() override {
    if (!networkProblem()->empty()) GTEST_SKIP() << "no private network namespace: " << *networkProblem();
  }

  std::vector<std::string> phoneCommand(const std::vector<std::string>& iceArguments) const override {
    std::vector<std::string> command{"node", ORVANE_BROWSER_PHONE_SCRIPT};
    command.insert(command.end(), iceArguments.begin(), iceArguments.end());
    return command;
  }
  std::string address() const override { return kAddress; }
  bool reportsChannelParameters() const override { return true; }
  bool hostMustRelay() const override { return true; }
  std::string turnAddress() const override { return rtc::testing::kPrivateNetworkServerAddress; }

  static std::string* networkProblem() {
    static std::string problem;
    return &problem;
  }
  static constexpr const char* kAddress = rtc::testing::kPrivateNetworkAddress;
};

TEST_F(BrowserPhoneScenario, H264) {
  start({rtc::gst::VideoCodec::h264, ""});
  runScenario();
}

TEST_F(BrowserPhoneScenario, Vp8) {
  start({rtc::gst::VideoCodec::vp8, ""});
  runScenario();
}

TEST_F(BrowserPhoneScenario, OverATurnRelayOnUdp) {
  start({rtc::gst::VideoCodec::h264, "udp"});
  runScenario();
}

TEST_F(BrowserPhoneScenario, OverATurnRelayOnTcp) {
  start({rtc::gst::VideoCodec::h264, "tcp"});
  runScenario();
}

// A revoked session tells the phone at once: its channels close before its
// connection ends (rather than the picture freezing until ICE consent runs
// out at the phone).
TEST_F(BrowserPhoneScenario, ARevocationClosesThePhonesChannelsBeforeItsConnectionEnds) {
  start({rtc::gst::VideoCodec::h264, ""});
  connectPhone();
  ASSERT_TRUE(runUntil(loop, [&] { return channelReady && relay->openChannels.size() == 3; }, 30s));
  server.peers()[0]->close(4003, "revoked");
  ASSERT_TRUE(runUntil(loop, [&] { return session->phase() == SessionPhase::closed; }, 30s));
  const auto channelEnds = [&] {
    return std::count_if(relay->ends.begin(), relay->ends.end(),
                         [](const std::string& end) { return end.rfind("channel ", 0) == 0; });
  };
  ASSERT_TRUE(runUntil(loop, [&] { return channelEnds() == 3; }, 30s)) << describe(relay->ends);
  EXPECT_EQ(std::vector<std::string>(relay->ends.begin(), relay->ends.begin() + 3),
            (std::vector<std::string>{"channel control", "channel pointer", "channel artwork"}));
}

}  // namespace
}  // namespace orvane::session
