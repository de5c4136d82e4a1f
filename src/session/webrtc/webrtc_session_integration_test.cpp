// The session over the real engine, in one process on 127.0.0.1: its
// signaling goes through the real WebSocket client to a local server, where
// the test relays it to the phone simulator's answering peer.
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
#include "phone_peer.h"
#include "platform/websocket_client.h"
#include "platform/testing/websocket_test_server.h"
#include "protocol/control_acknowledgement.h"
#include "protocol/control_message.h"
#include "protocol/protocol_envelope.h"
#include "rtc/gst/gst_engine.h"
#include "rtc/gst/test_peers.h"
#include "session/identity/device_identity.h"
#include "session/transport/platform_signaling_socket.h"
#include "session/transport/websocket_signaling_transport.h"
#include "session/webrtc/testing/pushed_video_capture.h"
#include "session/webrtc/webrtc_session.h"

// Full stacks for allocations, so that the leak suppressions can recognise
// GStreamer's one-time allocations (only read under AddressSanitizer).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using platform::testing::TestWebSocketPeer;
using platform::testing::WebSocketTestServer;
using protocol::ProtocolEnvelope;
using protocol::SignalType;
using rtc::gst::runUntil;

constexpr const char* kSessionId = "session-1";
constexpr const char* kHostId = "host-device";
constexpr const char* kPhoneId = "phone-device";

// The phone's end of the room: envelopes from the host's socket become the
// phone peer's input lines, and its output lines become envelopes back. The
// host's candidates wait until the phone has answered, since the phone peer
// only takes candidates once it has a connection.
class PhoneRelay {
 public:
  PhoneRelay(AsioLoop& loop, std::shared_ptr<rtc::WebRtcEngine> engine) : loop_(loop) {
    peer_ = std::make_shared<phone::PhonePeer>(std::move(engine), [this](const ValueMap& line) { fromPhone(line); });
  }

  void attach(std::shared_ptr<TestWebSocketPeer> socket) {
    socket_ = std::move(socket);
    pump_ = Timer::periodic(10ms, [this] { pump(); });
  }

  void send(SignalType type, ValueMap payload) {
    const auto envelope = ProtocolEnvelope::createAt(loop_.utcNowMicroseconds(), kSessionId, kPhoneId, type,
                                                     std::move(payload), "phone-" + std::to_string(++sent_));
    socket_->sendText(toJson(Value(envelope.toJson())));
  }

  void sendOnChannel(const std::string& label, const std::string& text) {
    peer_->handleLine(toJson(Value(ValueMap{{"type", "send"}, {"label", label}, {"text", text}})));
  }

  void stop() {
    pump_ = Timer();
    peer_->handleLine(R"({"type":"quit"})");
  }

  std::vector<std::string> states;
  std::vector<std::string> openChannels;
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<std::string> errors;
  std::int64_t framesDecoded = 0;
  std::int64_t frameWidth = 0;
  std::vector<SignalType> hostSignals;

 private:
  void pump() {
    if (!socket_) return;
    const auto frames = socket_->frames();
    for (; read_ < frames.size(); ++read_) {
      const auto envelope = ProtocolEnvelope::fromJson(parseJson(frames[read_].data).asMap());
      hostSignals.push_back(envelope.type());
      const auto& payload = envelope.payload();
      if (envelope.type() == SignalType::offer) {
        toPhone(ValueMap{{"type", "offer"}, {"sdp", payload.get("sdp")}});
      } else if (envelope.type() == SignalType::iceCandidate) {
        ValueMap line{{"type", "candidate"},
                      {"candidate", payload.get("candidate")},
                      {"sdpMid", payload.get("sdpMid")},
                      {"sdpMLineIndex", payload.get("sdpMLineIndex")}};
        if (answered_) {
          toPhone(line);
        } else {
          heldCandidates_.push_back(std::move(line));
        }
      }
    }
  }

  void toPhone(const ValueMap& line) { peer_->handleLine(toJson(Value(line))); }

  void fromPhone(const ValueMap& line) {
    const std::string type = line.get("type").asString();
    if (type == "answer") {
      send(SignalType::answer, ValueMap{{"sdp", line.get("sdp")}, {"descriptionType", "answer"}});
      answered_ = true;
      for (const auto& held : heldCandidates_) toPhone(held);
      heldCandidates_.clear();
    } else if (type == "candidate") {
      send(SignalType::iceCandidate, ValueMap{{"candidate", line.get("candidate")},
                                              {"sdpMid", line.get("sdpMid")},
                                              {"sdpMLineIndex", line.get("sdpMLineIndex")}});
    } else if (type == "state") {
      states.push_back(line.get("state").asString());
    } else if (type == "channel") {
      if (line.get("state") == Value("open")) openChannels.push_back(line.get("label").asString());
    } else if (type == "message") {
      messages.emplace_back(line.get("label").asString(), line.get("text").asString());
    } else if (type == "frames") {
      framesDecoded = line.get("count").asInt();
      frameWidth = line.get("width").asInt();
    } else if (type == "error") {
      errors.push_back(line.get("message").asString());
    }
  }

  AsioLoop& loop_;
  std::shared_ptr<phone::PhonePeer> peer_;
  std::shared_ptr<TestWebSocketPeer> socket_;
  Timer pump_;
  std::size_t read_ = 0;
  int sent_ = 0;
  bool answered_ = false;
  std::vector<ValueMap> heldCandidates_;
};

std::string describe(const std::vector<ConnectionDiagnostics>& samples) {
  std::string out = std::to_string(samples.size()) + " samples";
  if (samples.empty()) return out;
  const auto& last = samples.back();
  return out + "; last: route " + std::string(toString(last.route)) + ", quality " +
         std::string(toString(last.quality)) + ", video " + std::string(toString(last.videoFlow)) + ", kbps " +
         (last.bitrateKbps ? std::to_string(*last.bitrateKbps) : "none");
}

class WebRtcSessionIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::gst::EngineOptions engineOptions;
    engineOptions.localAddresses = {"127.0.0.1"};
    engine = rtc::gst::GstWebRtcEngine::create(loop, engineOptions);
    loop.runUntilComplete(engine->initialize());
    relay = std::make_unique<PhoneRelay>(loop, engine);

    auto connector = std::make_shared<platform::BeastWebSocketConnector>();
    WebRtcSession::Options options;
    options.captureController = capture;
    options.deviceId = kHostId;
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
  }

  void TearDown() override {
    pusher.reset();
    if (session) loop.runUntilComplete(session->close(SessionCloseReason::local, true));
    relay->stop();
    runUntil(loop, [] { return false; }, 500ms);
    session.reset();
    relay.reset();
    runUntil(loop, [] { return false; }, 500ms);
  }

  AsioLoop loop;
  WebSocketTestServer server{WebSocketTestServer::Mode::plain};
  std::shared_ptr<rtc::gst::GstWebRtcEngine> engine;
  std::shared_ptr<testing::PushedVideoCapture> capture = std::make_shared<testing::PushedVideoCapture>();
  std::unique_ptr<rtc::gst::FramePusher> pusher;
  std::unique_ptr<PhoneRelay> relay;
  std::shared_ptr<WebRtcSession> session;
  std::vector<protocol::ControlMessage> controls;
  std::vector<std::string> controlErrors;
  std::vector<ConnectionDiagnostics> samples;
  bool channelReady = false;
  std::vector<StreamSubscription> subscriptions;
};

TEST_F(WebRtcSessionIntegrationTest, ConnectsSendsVideoAcknowledgesControlAndMeasuresTheDirectRoute) {
  pusher = std::make_unique<rtc::gst::FramePusher>(capture->track->source());
  loop.runUntilComplete(session->connectSignaling());
  ASSERT_TRUE(runUntil(loop, [&] { return !server.peers().empty(); }));
  relay->attach(server.peers()[0]);
  loop.runUntilComplete(session->activate());

  relay->send(SignalType::hello, ValueMap{{"role", "client"}, {"endpointInstanceId", "0123456789abcdef"}});
  ASSERT_TRUE(runUntil(loop, [&] { return session->phase() == SessionPhase::connected; }, 30s))
      << "phone states: " << relay->states.size() << ", errors: " << relay->errors.size();
  EXPECT_GE(std::count(relay->hostSignals.begin(), relay->hostSignals.end(), SignalType::offer), 1);
  EXPECT_TRUE(relay->errors.empty()) << relay->errors.front();

  ASSERT_TRUE(runUntil(loop, [&] { return relay->framesDecoded > 10; }, 30s));
  EXPECT_EQ(relay->frameWidth, 320);

  ASSERT_TRUE(runUntil(loop, [&] {
    return channelReady && std::count(relay->openChannels.begin(), relay->openChannels.end(), "control") > 0;
  }, 30s));
  const protocol::ControlMessage message(1, 1, protocol::ControlType::pointerMove, ValueMap{{"x", 0.5}, {"y", 0.25}});
  relay->sendOnChannel("control", toJson(Value(ValueMap{{"kind", "control"}, {"message", message.toJson()}})));
  ASSERT_TRUE(runUntil(loop, [&] { return !controls.empty(); }, 20s));
  EXPECT_EQ(controls.front(), message);
  EXPECT_TRUE(controlErrors.empty());

  loop.runUntilComplete(session->sendControlAcknowledgement(
      protocol::ControlAcknowledgement(1, protocol::ControlAckDisposition::applied, std::nullopt)));
  ASSERT_TRUE(runUntil(loop, [&] { return !relay->messages.empty(); }, 20s));
  EXPECT_EQ(relay->messages.front().first, "control");
  const auto packet = parseJson(relay->messages.front().second).asMap();
  EXPECT_EQ(packet.get("kind"), Value("input-ack"));
  EXPECT_EQ(packet.get("message").asMap().get("sequence"), Value(1));

  // Samples from the engine's statistics: loopback host candidates make a
  // direct route, and the video the phone decodes shows as a bitrate once
  // the host expects video (as it does while a source is shared).
  session->setVideoExpected(true);
  ASSERT_TRUE(runUntil(
      loop, [&] { return !samples.empty() && samples.back().bitrateKbps.value_or(0) > 0; }, 30s))
      << describe(samples);
  const auto& sample = samples.back();
  EXPECT_EQ(sample.route, ConnectionRoute::direct);
  EXPECT_EQ(sample.relayTransport, ConnectionRelayTransport::none);
  // Quality follows loss and round-trip time, which a loaded machine moves;
  // what holds is that flowing video over a known route is rated at all.
  EXPECT_NE(sample.quality, ConnectionQuality::unknown);
  EXPECT_EQ(sample.videoFlow, VideoFlowState::flowing);
  EXPECT_LE(*sample.bitrateKbps, WebRtcSession::kVideoMaxBitrate / 1000);
  EXPECT_GT(sample.framesPerSecond.value_or(0), 0);
}

}  // namespace
}  // namespace orvane::session
