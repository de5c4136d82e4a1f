// A WebRtcSession over the real engine with its phone in a child process:
// the session's signaling goes through the real WebSocket client to a local
// server, where a PhoneRelay hands it to the phone, and its video comes from
// a pushed track. Shared by the session's integration tests and the video
// benchmark.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/async/asio_loop.h"
#include "platform/testing/websocket_test_server.h"
#include "platform/websocket_client.h"
#include "protocol/ice_server.h"
#include "rtc/gst/gst_engine.h"
#include "rtc/testing/test_peers.h"
#include "session/identity/device_identity.h"
#include "session/transport/platform_signaling_socket.h"
#include "session/transport/websocket_signaling_transport.h"
#include "session/webrtc/testing/phone_relay.h"
#include "session/webrtc/testing/pushed_video_capture.h"
#include "session/webrtc/webrtc_session.h"

namespace orvane::session::testing {

// The engine as the session gets it, keeping the connections it made so
// that their statistics can be read.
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

class PhoneSession {
 public:
  struct Options {
    rtc::gst::EngineOptions engine;
    std::vector<std::string> phoneCommand;
    std::vector<protocol::IceServer> iceServers;
    // The size of the pushed frames.
    int width = 320;
    int height = 240;
  };

  static constexpr const char* kSessionId = "session-1";

  // The engine is initialised, the phone started and the session made;
  // nothing is connected yet.
  PhoneSession(AsioLoop& loop, Options options) : loop(loop), options_(std::move(options)) {
    auto gstEngine = rtc::gst::GstWebRtcEngine::create(loop, options_.engine);
    loop.runUntilComplete(gstEngine->initialize());
    engine = std::make_shared<RecordingEngine>(gstEngine);
    relay = std::make_unique<PhoneRelay>(loop, kSessionId, options_.phoneCommand);

    auto connector = std::make_shared<platform::BeastWebSocketConnector>();
    WebRtcSession::Options session;
    session.captureController = capture;
    session.deviceId = "host-device";
    session.iceServers = options_.iceServers;
    session.identity = std::make_shared<const DeviceIdentity>(loop.runUntilComplete(DeviceIdentity::generate()));
    session.onAuthorizationTermination = [](const SessionAuthorizationTermination&) { return makeReadyFuture(); };
    session.sessionId = kSessionId;
    session.signaling = WebSocketSignalingTransport::create(
        server.origin() + "/v1/rooms/" + kSessionId + "/socket", {},
        std::make_shared<PlatformSignalingSocketConnector>(connector));
    session.engine = engine;
    session.recordDiagnostic = [](std::string_view, const ValueMap&) {};
    session.flushDiagnostics = [] {};
    session.diagnosticSessionId = "0000000000000001";
    this->session = WebRtcSession::create(std::move(session));
  }

  // Starts the video, connects the signaling, lets the phone join it,
  // activates the session and has the phone say hello, which starts the
  // negotiation. False when the session's socket did not reach the server.
  bool join() {
    pusher = std::make_unique<rtc::testing::FramePusher>(capture->track->source(), options_.width, options_.height);
    loop.runUntilComplete(session->connectSignaling());
    if (!rtc::testing::runUntil(loop, [&] { return !server.peers().empty(); })) return false;
    relay->attach(server.peers()[0]);
    loop.runUntilComplete(session->activate());
    relay->send(protocol::SignalType::hello, ValueMap{{"role", "client"}, {"endpointInstanceId", "0123456789abcdef"}});
    return true;
  }

  // Closes the session, stops the phone and lets the engine wind down.
  void close() {
    using namespace std::chrono_literals;
    pusher.reset();
    if (session) loop.runUntilComplete(session->close(SessionCloseReason::local, true));
    if (relay) relay->stop();
    rtc::testing::runUntil(loop, [] { return false; }, 500ms);
    session.reset();
    relay.reset();
    engine.reset();
    rtc::testing::runUntil(loop, [] { return false; }, 500ms);
  }

  AsioLoop& loop;
  platform::testing::WebSocketTestServer server{platform::testing::WebSocketTestServer::Mode::plain};
  std::shared_ptr<PushedVideoCapture> capture = std::make_shared<PushedVideoCapture>();
  std::unique_ptr<rtc::testing::FramePusher> pusher;
  std::shared_ptr<RecordingEngine> engine;
  std::unique_ptr<PhoneRelay> relay;
  std::shared_ptr<WebRtcSession> session;

 private:
  Options options_;
};

}  // namespace orvane::session::testing
