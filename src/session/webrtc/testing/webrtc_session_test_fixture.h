// The session under test over the fake engine, a fake signaling socket and a
// scripted capture controller, on the fake loop.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "core/json.h"
#include "rtc/fake/fake_engine.h"
#include "session/transport/fake/fake_signaling_socket.h"
#include "session/webrtc/webrtc_session.h"

namespace orvane::session::testing {

using namespace std::chrono_literals;
using protocol::ProtocolEnvelope;
using protocol::SignalType;
using rtc::FakePeerConnection;

inline constexpr const char* kSessionId = "session-1";
inline constexpr const char* kHostId = "host-device";
inline constexpr const char* kPhoneId = "phone-device";
// The endpoint that phoneHello sends unless a test names another or passes std::nullopt.
inline constexpr const char* kPhoneEndpoint = "0123456789abcdef";

// Plays both kinds of capture: with standby set, capture hands out that stream as reused, and
// without it makes a fresh stream. The counters let a test see what the session asked for.
class FakeCapture final : public SessionVideoCapture {
 public:
  Future<SessionStandbyStream> prepareStandbyStream() override {
    // The owner goes up even when standby is null, so the first preparation is owner 1 and the
    // second owner 2.
    ++latestOwner;
    return makeReadyFuture(SessionStandbyStream{latestOwner, standby});
  }
  Future<SessionCaptureResult> capture(protocol::RemoteSource, std::function<bool()>) override {
    if (standby) {
      active = standby;
      return makeReadyFuture(SessionCaptureResult{standby, true});
    }
    active = std::make_shared<rtc::MediaStream>("captured");
    active->addTrack(std::make_shared<rtc::MediaStreamTrack>("captured-track", "video", nullptr, false));
    return makeReadyFuture(SessionCaptureResult{active, false});
  }
  Future<void> stopCapture() override {
    active.reset();
    ++stops;
    return makeReadyFuture();
  }
  std::shared_ptr<rtc::MediaStream> activeStream() const override { return active; }
  std::shared_ptr<rtc::MediaStream> reusableStream() const override { return standby; }
  Future<void> dispose(std::uint64_t owner) override {
    disposeRequests.push_back(owner);
    // Every request is logged, but only the latest owner's counts as a disposal. After two
    // preparations dispose(1) leaves disposals at 0 and dispose(2) makes it 1. The streams stay
    // set either way.
    if (owner == latestOwner) ++disposals;
    return makeReadyFuture();
  }

  std::shared_ptr<rtc::MediaStream> standby;
  std::shared_ptr<rtc::MediaStream> active;
  std::uint64_t latestOwner = 0;
  std::vector<std::uint64_t> disposeRequests;
  int disposals = 0;
  int stops = 0;
};

inline std::shared_ptr<rtc::MediaStream> standbyStream() {
  auto stream = std::make_shared<rtc::MediaStream>("standby");
  // The track has a null source, so it gives the session something to attach but carries no
  // frames.
  stream->addTrack(std::make_shared<rtc::MediaStreamTrack>("standby-track", "video", nullptr, false));
  return stream;
}

class WebRtcSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { buildSession({}); }

  void TearDown() override {
    // The close is started without waiting for its result; advancing the fake clock by five
    // seconds then runs the work and timers due in that time, while the members they use still
    // exist.
    if (session) (void)session->close(SessionCloseReason::local, false);
    loop.advance(5s);
  }

  // SetUp calls this with no ICE servers. A test that needs other options calls it again before
  // connecting: transport, session and subscriptions are replaced, while the recorded vectors keep
  // what they hold.
  void buildSession(std::vector<protocol::IceServer> iceServers, bool identityRequired = false,
                    std::optional<std::string> peerId = std::nullopt,
                    std::optional<std::string> peerKey = std::nullopt) {
    transport = WebSocketSignalingTransport::create("wss://signal.example.test/room", {}, connector);
    WebRtcSession::Options options;
    options.captureController = capture;
    options.deviceId = kHostId;
    options.iceServers = std::move(iceServers);
    options.identity = hostIdentity;
    options.onAuthorizationTermination = [this](const SessionAuthorizationTermination& termination) {
      terminations.push_back(termination);
      return makeReadyFuture();
    };
    options.peerDeviceId = std::move(peerId);
    options.peerPublicKey = std::move(peerKey);
    options.identityRequired = identityRequired;
    options.sessionId = kSessionId;
    options.signaling = transport;
    options.engine = engine;
    // Each event is stored twice, as a bare name for recorded() and with its fields for
    // fieldsOf().
    options.recordDiagnostic = [this](std::string_view event, const ValueMap& fields) {
      records.emplace_back(event);
      recordFields.emplace_back(std::string(event), fields);
    };
    options.flushDiagnostics = [this] { ++flushes; };
    options.diagnosticSessionId = "0000000000000001";
    session = WebRtcSession::create(std::move(options));
    // Listening starts before anything connects, so statuses also holds the first signaling
    // status.
    statusSubscription = session->statuses().listen([this](const SessionStatus& status) { statuses.push_back(status); });
    controlSubscription = session->controlMessages().listen(
        [this](const protocol::ControlMessage& message) { controls.push_back(message); },
        [this](std::exception_ptr error) { controlErrors.push_back(errorTextOf(error)); });
    readySubscription = session->dataChannelReady().listen([this](const bool& ready) { readiness.push_back(ready); });
  }

  // The order matters: the loop first runs the attempt as far as the connector, then accept()
  // supplies the socket, and only then can the result be awaited. Asking for the result earlier
  // would wait for a socket that has not been accepted.
  void connect() {
    auto connecting = session->connectSignaling();
    loop.runUntilIdle();
    socket = connector->accept();
    loop.resultOf(connecting);
  }

  void activate() {
    connect();
    // The session's own connectSignaling call inside activate() finds the socket connected and
    // returns at once.
    loop.resultOf(session->activate());
  }

  // Valid only once activation has made a peer connection, since the pointer is dereferenced
  // unchecked.
  FakePeerConnection& pc() { return *engine->lastPeerConnection(); }

  // Needs connect() first, because it reads the current socket. The texts are parsed afresh on
  // each call, so the result is a snapshot in sending order.
  std::vector<ProtocolEnvelope> sent() const {
    std::vector<ProtocolEnvelope> out;
    for (const auto& text : socket->sent()) out.push_back(ProtocolEnvelope::fromJson(parseJson(text).asMap()));
    return out;
  }

  std::vector<SignalType> sentTypes() const {
    std::vector<SignalType> out;
    for (const auto& envelope : sent()) out.push_back(envelope.type());
    return out;
  }

  std::size_t countSent(SignalType type) const {
    auto types = sentTypes();
    return static_cast<std::size_t>(std::count(types.begin(), types.end(), type));
  }

  // The sender can be changed to speak as another device; the session id is fixed to the one under
  // test.
  ProtocolEnvelope fromPhone(SignalType type, ValueMap payload, std::string messageId,
                             std::string sender = kPhoneId) {
    return ProtocolEnvelope::createAt(loop.utcNowMicroseconds(), kSessionId, std::move(sender), type,
                                      std::move(payload), std::move(messageId));
  }

  // The envelope passes through JSON text as a real one would, and the loop runs until idle, so
  // work that needs no clock advance is done when this returns.
  void deliver(const ProtocolEnvelope& envelope) {
    socket->receiveText(toJson(Value(envelope.toJson())));
    loop.runUntilIdle();
  }

  // Passing std::nullopt leaves endpointInstanceId out of the payload altogether, instead of
  // sending it empty.
  void phoneHello(std::string messageId, std::optional<std::string> endpoint = std::string(kPhoneEndpoint)) {
    ValueMap payload{{"role", "client"}};
    if (endpoint) payload.set("endpointInstanceId", *endpoint);
    deliver(fromPhone(SignalType::hello, std::move(payload), std::move(messageId)));
  }

  void phoneAnswer(std::string messageId) {
    deliver(fromPhone(SignalType::answer, ValueMap{{"sdp", "answer-sdp"}, {"descriptionType", "answer"}},
                      std::move(messageId)));
  }

  // Activation, the phone's hello and answer, and a connected peer.
  void connectPeer() {
    // This has to come before activate(), which asks for the standby stream and attaches its
    // track; set later, the video transceiver would start without one.
    capture->standby = standbyStream();
    activate();
    phoneHello("hello-1");
    phoneAnswer("answer-1");
    // The control channel exists by now because activation creates it. It and the connection are
    // moved on by hand, as the test plays the remote side.
    pc().createdChannel("control")->setState(rtc::DataChannelState::open);
    pc().setConnectionState(rtc::PeerConnectionState::connected);
    loop.runUntilIdle();
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& status : statuses) out.push_back(status.message);
    return out;
  }

  bool recorded(std::string_view event) const {
    return std::find(records.begin(), records.end(), event) != records.end();
  }

  // The fields of every record of the event, oldest first.
  std::vector<ValueMap> fieldsOf(std::string_view event) const {
    std::vector<ValueMap> out;
    for (const auto& [name, fields] : recordFields) {
      if (name == event) out.push_back(fields);
    }
    return out;
  }

  // Declared first because hostIdentity's initialiser already runs this loop, and members are
  // initialised in declaration order. It is also destroyed after all the others.
  FakeLoop loop;
  std::shared_ptr<testing::FakeSignalingSocketConnector> connector = std::make_shared<testing::FakeSignalingSocketConnector>();
  std::shared_ptr<rtc::FakeWebRtcEngine> engine = std::make_shared<rtc::FakeWebRtcEngine>();
  std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
  std::shared_ptr<const DeviceIdentity> hostIdentity =
      std::make_shared<const DeviceIdentity>(loop.resultOf(DeviceIdentity::generate()));
  std::shared_ptr<WebSocketSignalingTransport> transport;
  std::shared_ptr<WebRtcSession> session;
  std::shared_ptr<testing::FakeSignalingSocket> socket;
  std::vector<SessionStatus> statuses;
  std::vector<protocol::ControlMessage> controls;
  std::vector<std::string> controlErrors;
  std::vector<bool> readiness;
  std::vector<SessionAuthorizationTermination> terminations;
  std::vector<std::string> records;
  std::vector<std::pair<std::string, ValueMap>> recordFields;
  int flushes = 0;
  // Declared last, so the subscriptions are destroyed before the vectors and the session that
  // their callbacks refer to.
  StreamSubscription statusSubscription;
  StreamSubscription controlSubscription;
  StreamSubscription readySubscription;
};

}  // namespace orvane::session::testing
