// The phone simulator against the devserver (in memory, 127.0.0.1) and a
// host made of the project's own pieces: the control-plane client opens the
// standby room, the host's WebRtcSession signals through the WebSocket
// transport and shares a pushed video track. The phone pairs by the link,
// checks the safety code, joins, gets the source list, selects a source,
// decodes frames and has its input acknowledged. The host controller does
// not exist here: the test answers the phone's control messages itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account_api/account_api_client.h"
#include "core/async/spawn.h"
#include "core/json.h"
#include "phone_client.h"
#include "platform/http_client.h"
#include "platform/websocket_client.h"
#include "protocol/control_acknowledgement.h"
#include "protocol/remote_control_availability.h"
#include "protocol/remote_source.h"
#include "rtc/gst/gst_engine.h"
#include "rtc/testing/test_peers.h"
#include "rtc/video_frame.h"
#include "session/control_plane/control_plane_client.h"
#include "session/transport/platform_signaling_socket.h"
#include "session/transport/websocket_signaling_transport.h"
#include "session/webrtc/testing/pushed_video_capture.h"
#include "session/webrtc/webrtc_session.h"
#include "testing/devserver_fixture.h"

// Full stacks for allocations, so that the leak suppressions can recognise
// GStreamer's one-time allocations (only read under AddressSanitizer).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orvane::phone {
namespace {

using namespace std::chrono_literals;
using protocol::ControlAckDisposition;
using protocol::ControlAcknowledgement;
using protocol::ControlMessage;
using protocol::ControlType;
using protocol::RemoteSource;
using rtc::testing::runUntil;

const std::string kHostId = "host-linux-0001";
const std::string kPhoneId = "phone-0001";

RemoteSource testWindow() {
  RemoteSource::Fields fields;
  fields.id = "window:42";
  fields.kind = protocol::RemoteSourceKind::window;
  fields.name = "Test window";
  fields.frame = protocol::RemoteRect(0, 0, 320, 240);
  fields.geometryVersion = 3;
  return RemoteSource(fields);
}

// Pushes 320x240 frames of one colour (red, in I420) at about 30 fps from its
// own thread, as a window filled with that colour would be captured.
class RedFramePusher {
 public:
  explicit RedFramePusher(std::shared_ptr<rtc::VideoTrackSource> source)
      : thread_([this, source] {
          auto frame = rtc::makeBlackFrame(rtc::PixelFormat::i420, 320, 240, 0);
          auto bytes = std::make_shared<Bytes>(*frame.data);
          const std::size_t luma = 320 * 240;
          const std::size_t chroma = 160 * 120;
          std::fill(bytes->begin(), bytes->begin() + luma, 76);
          std::fill(bytes->begin() + luma, bytes->begin() + luma + chroma, 85);
          std::fill(bytes->begin() + luma + chroma, bytes->end(), 255);
          frame.data = bytes;
          for (std::int64_t n = 0; running_.load(); ++n) {
            frame.timestampNs = n * 33'333'333;
            source->pushFrame(frame);
            std::this_thread::sleep_for(33ms);
          }
        }) {}
  ~RedFramePusher() {
    running_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

std::shared_ptr<session::SignalingSocketConnector> socketConnector() {
  return std::make_shared<session::PlatformSignalingSocketConnector>(
      std::make_shared<platform::BeastWebSocketConnector>());
}

// The host's answers: every control message but pointer moves is
// acknowledged; "source.select" first switches the session to the source.
Task<void> answerControl(std::shared_ptr<session::WebRtcSession> session, ControlMessage message) {
  if (message.type() == ControlType::selectSource) {
    const auto requested = message.payload().get("sourceId").asString();
    if (requested != testWindow().id()) {
      co_await session->sendControlAcknowledgement(
          ControlAcknowledgement(message.sequence(), ControlAckDisposition::rejected, "source-unavailable"));
      co_return;
    }
    co_await session->switchSource(testWindow(), [] { return true; });
  }
  if (message.type() == ControlType::pointerMove) co_return;
  co_await session->sendControlAcknowledgement(
      ControlAcknowledgement(message.sequence(), ControlAckDisposition::applied));
}

class PhoneDevServerTest : public devserver::testing::DevServerFixture {
 protected:
  void SetUp() override {
    hostIdentity = std::make_shared<const session::DeviceIdentity>(newIdentity());
    phoneIdentity = std::make_shared<const session::DeviceIdentity>(newIdentity());
    const auto signedIn = signIn("host@example.com", *hostIdentity);
    accessToken = signedIn.accessToken;
    accounts = account_api::AccountApiClient::create(origin(), [this](bool) { return makeReadyFuture(accessToken); });
    loop.runUntilComplete(accounts->registerDevice(kHostId, "Test Host", *hostIdentity));
    loop.runUntilComplete(accounts->setHostRemoteAccess(true, false, kHostId, *hostIdentity));
    controlPlane = session::ControlPlaneClient::create(
        origin(), [this] { return makeReadyFuture(accessToken); }, *hostIdentity, origin());

    rtc::gst::EngineOptions engineOptions;
    engineOptions.localAddresses = {"127.0.0.1"};
    engine = rtc::gst::GstWebRtcEngine::create(loop, engineOptions);
    loop.runUntilComplete(engine->initialize());

    PhoneClient::Options options;
    options.engine = engine;
    options.http = phoneHttp;
    options.sockets = socketConnector();
    options.identity = phoneIdentity;
    options.deviceId = kPhoneId;
    options.deviceName = "Test Phone";
    phone = PhoneClient::create(std::move(options), [this](const ValueMap& line) { lines.push_back(line); });
  }

  void TearDown() override {
    pusher.reset();
    if (session) loop.runUntilComplete(session->close(session::SessionCloseReason::local, true));
    loop.runUntilComplete(phone->close());
    runUntil(loop, [] { return false; }, 500ms);
    session.reset();
    phone.reset();
    runUntil(loop, [] { return false; }, 500ms);
    controlPlane->close();
    accounts->close();
    phoneHttp->close();
  }

  // Starts the host's session in the standby room, as the application does
  // before a phone has paired.
  void openStandbyRoom() {
    standby.emplace(loop.runUntilComplete(controlPlane->createRoom(kHostId, "Test Host")));
    session::WebRtcSession::Options options;
    options.captureController = capture;
    options.deviceId = kHostId;
    options.identity = hostIdentity;
    options.onAuthorizationTermination = [](const session::SessionAuthorizationTermination&) {
      return makeReadyFuture();
    };
    options.sessionId = standby->sessionId();
    options.signaling = session::WebSocketSignalingTransport::create(standby->socketUri(),
                                                                     standby->socketHeaders(kHostId), socketConnector());
    options.engine = engine;
    options.recordDiagnostic = [](std::string_view, const ValueMap&) {};
    options.flushDiagnostics = [] {};
    options.diagnosticSessionId = "0000000000000001";
    session = session::WebRtcSession::create(std::move(options));
    std::weak_ptr<session::WebRtcSession> weak = session;
    subscriptions.push_back(session->controlMessages().listen(
        [this, weak](const ControlMessage& message) {
          controls.push_back(message);
          if (auto live = weak.lock()) spawn(answerControl(live, message), [](std::exception_ptr) {});
        },
        [this](std::exception_ptr error) { controlErrors.push_back(errorTextOf(error)); }));
    subscriptions.push_back(session->dataChannelReady().listen([this](const bool& ready) { channelReady = ready; }));
    loop.runUntilComplete(session->connectSignaling());
  }

  void command(const ValueMap& line) { phone->handleLine(toJson(Value(line))); }

  // The first output line of the type (and, when given, with that value)
  // after `from`, waited for.
  std::optional<ValueMap> waitFor(const std::string& type, std::size_t from = 0, Duration limit = 30s) {
    std::optional<ValueMap> found;
    runUntil(loop, [&] {
      for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].get("type") == Value(type)) {
          found = lines[i];
          return true;
        }
      }
      return false;
    }, limit);
    return found;
  }

  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      if (line.get("type") == Value("error")) out.push_back(line.get("message").asString());
    }
    return out;
  }

  std::string pairingLink() const {
    return "pellidor://pair?code=" + standby->pairingCode() + "&server=" + origin() +
           "&version=1&hostKey=" + hostIdentity->publicKey();
  }

  std::shared_ptr<const session::DeviceIdentity> hostIdentity;
  std::shared_ptr<const session::DeviceIdentity> phoneIdentity;
  std::string accessToken;
  std::shared_ptr<account_api::AccountApiClient> accounts;
  std::shared_ptr<session::ControlPlaneClient> controlPlane;
  std::shared_ptr<platform::BeastHttpClient> phoneHttp = platform::BeastHttpClient::create();
  std::shared_ptr<rtc::gst::GstWebRtcEngine> engine;
  std::shared_ptr<session::testing::PushedVideoCapture> capture =
      std::make_shared<session::testing::PushedVideoCapture>();
  std::unique_ptr<RedFramePusher> pusher;
  std::optional<session::RoomTicket> standby;
  std::shared_ptr<session::WebRtcSession> session;
  std::shared_ptr<PhoneClient> phone;
  std::vector<ValueMap> lines;
  std::vector<ControlMessage> controls;
  std::vector<std::string> controlErrors;
  bool channelReady = false;
  std::vector<StreamSubscription> subscriptions;
};

TEST_F(PhoneDevServerTest, PairsByLinkJoinsSelectsASourceDecodesVideoAndHasInputAcknowledged) {
  pusher = std::make_unique<RedFramePusher>(capture->track->source());
  openStandbyRoom();

  // Pairing by the link the host shows; both sides show the same code.
  command({{"type", "pair"}, {"link", pairingLink()}});
  const auto paired = waitFor("paired");
  ASSERT_TRUE(paired) << (errors().empty() ? "" : errors().front());
  EXPECT_EQ(paired->get("hostName"), Value("Test Host"));
  const auto pairing = *standby->pairing();
  const auto pending = loop.runUntilComplete(controlPlane->getPairing(kHostId, pairing));
  EXPECT_EQ(pending.phase(), session::PairingPhase::pendingConfirmation);
  EXPECT_EQ(pending.peerPublicKey(), phoneIdentity->publicKey());
  const auto hostCode = loop.runUntilComplete(session::DeviceIdentity::pairingSafetyCode(
      phoneIdentity->publicKey(), hostIdentity->publicKey(), pairing.pairingId()));
  EXPECT_EQ(paired->get("safetyCode"), Value(hostCode));

  // A code that is not the host's confirms nothing.
  const std::size_t beforeWrongCode = lines.size();
  command({{"type", "confirm"}, {"safetyCode", "0000 0000 0000 0000"}});
  const auto refused = waitFor("error", beforeWrongCode, 5s);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->get("message").asString().find("safety code"), std::string::npos);
  EXPECT_EQ(loop.runUntilComplete(controlPlane->getPairing(kHostId, pairing)).phase(),
            session::PairingPhase::pendingConfirmation);

  // The right code (typed in lower case without spaces) confirms the lease.
  std::string typed;
  for (char c : hostCode) {
    if (c != ' ') typed.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  command({{"type", "confirm"}, {"safetyCode", typed}});
  ASSERT_TRUE(waitFor("confirmed"));
  const auto confirmed = loop.runUntilComplete(controlPlane->getPairing(kHostId, pairing));
  ASSERT_EQ(confirmed.phase(), session::PairingPhase::confirmed);
  ASSERT_TRUE(confirmed.peerDeviceId().has_value());
  loop.runUntilComplete(session->configurePeerIdentity(*confirmed.peerDeviceId(), *confirmed.peerPublicKey()));

  // Join; the host's hello and offer follow, and the peers connect.
  command({{"type", "join"}});
  ASSERT_TRUE(waitFor("joined"));
  loop.runUntilComplete(session->activate());
  ASSERT_TRUE(runUntil(loop, [&] { return session->phase() == session::SessionPhase::connected; }, 30s))
      << (errors().empty() ? "" : errors().front());
  ASSERT_TRUE(runUntil(loop, [&] {
    for (const auto& line : lines) {
      if (line.get("type") == Value("channel") && line.get("label") == Value("control") &&
          line.get("state") == Value("open")) {
        return channelReady;
      }
    }
    return false;
  }, 30s));

  // The source list arrives; the phone selects the window and the host
  // switches to it.
  loop.runUntilComplete(session->sendSourceList({testWindow()}, {}, std::nullopt));
  const auto sources = waitFor("sources");
  ASSERT_TRUE(sources);
  ASSERT_EQ(sources->get("sources").asList().size(), 1u);
  EXPECT_EQ(sources->get("sources").asList()[0].asMap().get("id"), Value("window:42"));
  std::size_t mark = lines.size();
  command({{"type", "select"}, {"sourceId", "window:42"}});
  const auto changed = waitFor("source", mark);
  ASSERT_TRUE(changed) << (errors().empty() ? "" : errors().front());
  EXPECT_EQ(changed->get("source").asMap().get("id"), Value("window:42"));
  const auto selectAck = waitFor("ack", mark);
  ASSERT_TRUE(selectAck);
  EXPECT_EQ(selectAck->get("control"), Value("source.select"));
  EXPECT_EQ(selectAck->get("disposition"), Value("applied"));

  // A source the host cannot share is refused, and the refusal reported.
  mark = lines.size();
  command({{"type", "select"}, {"sourceId", "window:7"}});
  const auto refusedSelect = waitFor("ack", mark);
  ASSERT_TRUE(refusedSelect);
  EXPECT_EQ(refusedSelect->get("disposition"), Value("rejected"));
  EXPECT_EQ(refusedSelect->get("reason"), Value("source-unavailable"));

  // Control availability and a thumbnail (on the artwork channel) arrive.
  loop.runUntilComplete(session->sendDataSignal(protocol::SignalType::controlAvailability,
                                                protocol::RemoteControlAvailability::blockedForPermission().toJson()));
  const auto availability = waitFor("availability");
  ASSERT_TRUE(availability);
  EXPECT_EQ(availability->get("available"), Value(false));
  EXPECT_EQ(availability->get("reason"), Value("permission-required"));
  loop.runUntilComplete(session->sendArtworkDataSignal(
      protocol::SignalType::sourceThumbnail,
      ValueMap{{"sourceId", "window:42"}, {"geometryVersion", 3}, {"mimeType", "image/jpeg"}, {"data", "/9j/4A=="}}));
  const auto thumbnail = waitFor("thumbnail");
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->get("sourceId"), Value("window:42"));
  EXPECT_EQ(thumbnail->get("bytes"), Value(4));

  // Video decodes on the phone, and it sees the window's red.
  std::optional<ValueMap> frames;
  ASSERT_TRUE(runUntil(loop, [&] {
    for (const auto& line : lines) {
      if (line.get("type") == Value("frames") && line.get("count").asInt() > 10) frames = line;
    }
    return frames.has_value();
  }, 30s));
  EXPECT_EQ(frames->get("width"), Value(320));
  const std::uint32_t centre = std::stoul(frames->get("centre").asString().substr(1), nullptr, 16);
  EXPECT_GE(centre >> 16, 0xc0u) << frames->get("centre").asString();
  EXPECT_LE((centre >> 8) & 0xff, 0x40u) << frames->get("centre").asString();
  EXPECT_LE(centre & 0xff, 0x40u) << frames->get("centre").asString();

  // Input: a move (not acknowledged), a click, a scroll, a key and text,
  // each answered but the move, carrying the selected source's geometry.
  mark = lines.size();
  command({{"type", "pointer"}, {"action", "move"}, {"x", 0.5}, {"y", 0.5}});
  command({{"type", "pointer"}, {"action", "down"}, {"x", 0.5}, {"y", 0.5}});
  command({{"type", "pointer"}, {"action", "up"}, {"x", 0.5}, {"y", 0.5}});
  command({{"type", "scroll"}, {"deltaX", 0}, {"deltaY", -120}});
  command({{"type", "key"}, {"action", "down"}, {"keyCode", 36}});
  command({{"type", "text"}, {"text", "héllo"}});
  ASSERT_TRUE(runUntil(loop, [&] {
    return std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end(),
                         [](const ValueMap& line) { return line.get("type") == Value("ack"); }) == 5;
  }, 20s)) << (errors().empty() ? "" : errors().front());
  std::vector<std::string> acknowledged;
  for (std::size_t i = mark; i < lines.size(); ++i) {
    if (lines[i].get("type") == Value("ack")) {
      EXPECT_EQ(lines[i].get("disposition"), Value("applied"));
      acknowledged.push_back(lines[i].get("control").asString());
    }
  }
  EXPECT_EQ(acknowledged, (std::vector<std::string>{"pointer.down", "pointer.up", "pointer.scroll", "key.down",
                                                    "text.insert"}));
  // The move goes on the "pointer" channel, which keeps no order with the
  // "control" channel: it may reach the host before or after the others.
  ASSERT_TRUE(runUntil(loop, [&] { return controls.size() >= 8; }, 20s));
  const auto isMove = [](const ControlMessage& message) { return message.type() == ControlType::pointerMove; };
  EXPECT_EQ(std::count_if(controls.begin(), controls.end(), isMove), 1);
  const auto last = std::find_if_not(controls.rbegin(), controls.rend(), isMove);
  ASSERT_NE(last, controls.rend());
  EXPECT_EQ(last->type(), ControlType::text);
  EXPECT_EQ(last->payload().get("text"), Value("héllo"));
  EXPECT_EQ(last->geometryVersion(), 3);
  EXPECT_TRUE(controlErrors.empty()) << controlErrors.front();

  // An acknowledgement the phone is not waiting for is reported.
  mark = lines.size();
  loop.runUntilComplete(
      session->sendControlAcknowledgement(ControlAcknowledgement(999, ControlAckDisposition::applied)));
  const auto stray = waitFor("error", mark, 10s);
  ASSERT_TRUE(stray);
  EXPECT_NE(stray->get("message").asString().find("999"), std::string::npos);
  EXPECT_EQ(errors().size(), 2u) << errors().back();

  // Leaving hangs up: the host's session closes at once.
  loop.runUntilComplete(phone->close());
  EXPECT_TRUE(runUntil(loop, [&] { return session->phase() == session::SessionPhase::closed; }, 10s));
}

TEST_F(PhoneDevServerTest, RefusesALinkWhoseHostKeyIsNotTheRoomsAndAWrongCode) {
  openStandbyRoom();
  const auto other = newIdentity();
  command({{"type", "pair"},
           {"link", "pellidor://pair?code=" + standby->pairingCode() + "&server=" + origin() +
                        "&version=1&hostKey=" + other.publicKey()}});
  const auto mismatch = waitFor("error");
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->get("code"), Value("host_key_mismatch")) << mismatch->get("message").asString();

  const std::size_t mark = lines.size();
  command({{"type", "pair"}, {"code", "NOPE2345"}, {"server", origin()}});
  const auto unknown = waitFor("error", mark);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->get("code"), Value("pairing_not_found"));
  EXPECT_FALSE(waitFor("paired", 0, 1s));
  // Nothing to confirm or join without a pairing.
  const std::size_t beforeConfirm = lines.size();
  command({{"type", "join"}});
  EXPECT_TRUE(waitFor("error", beforeConfirm, 5s));
}

}  // namespace
}  // namespace orvane::phone
