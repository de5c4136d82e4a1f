// The controller over the real pieces of a hosting run: the GStreamer
// engine, the WebRTC session with its WebSocket signaling, the native host
// bridge and window capture on a throwaway desktop (Xvfb, openbox, a fake
// logind on a private bus), and orvane-phone as the phone. Only the control
// plane and the account API are scripted. The phone's end of the room is
// relayed by the test between the local WebSocket server and the phone's
// JSON lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/async/asio_loop.h"
#include "core/async/timer.h"
#include "core/errors.h"
#include "core/json.h"
#include "host/controller/host_controller.h"
#include "host/shell_channels/fake/fake_native_shell_channel.h"
#include "host/shell_channels/shell_channel_names.h"
#include "native/capture/x11/x11_window_capture.h"
#include "native/host_bridge/x11/testing/desktop_session.h"
#include "native/host_bridge/x11/x11_host_bridge.h"
#include "platform/account_support/fake/fake_secure_store.h"
#include "platform/fake/fake_http_client.h"
#include "platform/netmon.h"
#include "platform/testing/websocket_test_server.h"
#include "platform/websocket_client.h"
#include "protocol/control_message.h"
#include "protocol/protocol_envelope.h"
#include "rtc/gst/gst_engine.h"
#include "rtc/rtc_binding.h"
#include "rtc/testing/test_peers.h"
#include "session/transport/platform_signaling_socket.h"
#include "session/webrtc/testing/phone_relay.h"

// Full stacks for allocations, so that the leak suppressions can recognise
// GStreamer's one-time allocations (only read under AddressSanitizer).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orvane::host {
namespace {

using namespace std::chrono_literals;
using native::x11::testing::DesktopSession;
using platform::testing::WebSocketTestServer;
using protocol::SignalType;
using rtc::testing::runUntil;

// The same id is written out in the room and lease JSON of this fixture, and the relay is built
// with it. Changing one means changing the others.
constexpr const char* kSessionId = "sess-1";
constexpr std::uint32_t kWindowColour = 0x3366cc;

// Whether "#rrggbb" is within a codec's rounding of the colour.
bool looksLike(const std::string& text, std::uint32_t colour) {
  // Anything but seven characters starting with '#' is refused before parsing, so an empty text
  // gives false instead of being read as black.
  if (text.size() != 7 || text[0] != '#') return false;
  const auto seen = static_cast<std::uint32_t>(std::strtoul(text.c_str() + 1, nullptr, 16));
  // Each channel is compared on its own and may differ by up to 24 either way. For 0x3366cc the
  // shifts 16, 8 and 0 give 51, 102 and 204, so a red of 27 to 75, a green of 78 to 126 and a blue
  // of 180 to 228 pass. One channel outside its range fails the whole colour.
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>((seen >> shift) & 0xff);
    const int b = static_cast<int>((colour >> shift) & 0xff);
    if (std::abs(a - b) > 24) return false;
  }
  return true;
}

// An empty list becomes "none", so a failure message shows that nothing was collected instead of
// leaving a gap.
std::string describe(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : ", ") + text;
  return out.empty() ? "none" : out;
}

// Only the exact phase "confirmed" opens the lease: revision and generation 1 with full access.
// Any other phase gives 0, 0 and "locked". The pairing, room and session ids have to agree with
// the room scripted in scriptControlPlane.
std::string lease(const std::string& phase) {
  const bool confirmed = phase == "confirmed";
  return R"({"pairingId": "pair-1", "role": "host", "phase": ")" + phase +
         R"(", "identityRequired": false, "sessionModel": "account-v1", "leaseRevision": )" +
         (confirmed ? "1" : "0") + R"(, "controllerGeneration": )" + (confirmed ? "1" : "0") +
         R"(, "roomId": "room-1", "sessionId": "sess-1", "accessMode": ")" + (confirmed ? "full-access" : "locked") +
         R"(", "expiresAtMs": 4102444800000})";
}

// Holds both ends of one hosting run on a single loop. The controller's side only advances while
// that loop is being run, so the test waits through waitFor, which also keeps the relay attached
// to the host's socket. SetUp builds from the desktop upwards and TearDown takes it down with
// pauses, so that closing work still gets loop time.
class HostControllerIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = std::make_unique<DesktopSession>(true);
    // The window is started before the client list is read, because its id is taken from the last
    // entry of that list. The colour has to stay equal to kWindowColour, against which the decoded
    // video is compared.
    window = &desktop->startWindow({.title = "Orvane Test", .color = "3366cc", .width = 320, .height = 240});
    windowId = desktop->rootWindowList("_NET_CLIENT_LIST").back();

    // The two ends of one messenger pair: the capture binding, host bridge and fake shell register
    // on the native end, while the controller and its capture client talk through the library end.
    std::tie(library, native) = Messenger::createPair();
    binding = rtc::RtcBinding::create(native);
    native::capture::X11CaptureBackendSettings captureSettings;
    captureSettings.displayName = desktop->display();
    interception = native::capture::registerX11WindowCapture(binding, captureSettings);
    // A fatal assertion here leaves SetUp before the engine, controller and relay exist.
    // GoogleTest still calls TearDown then, which is why TearDown tests the controller and relay
    // for null.
    ASSERT_NE(interception, nullptr);
    native::x11::X11HostBridgeSettings bridgeSettings;
    bridgeSettings.displayName = desktop->display();
    bridgeSettings.logindBusAddress = desktop->busAddress();
    bridge = native::x11::registerX11HostBridge(native, bridgeSettings);
    shell = std::make_unique<testing::FakeNativeShellChannel>(native, kHostAppChannel);
    shell->answer("launchAtLoginState", Value("disabled"));

    // The HTTP handler is in place before the controller is created, so its first request already
    // finds a scripted answer.
    scriptControlPlane();
    rtc::gst::EngineOptions engineOptions;
    engineOptions.localAddresses = {"127.0.0.1"};
    engine = rtc::gst::GstWebRtcEngine::create(loop, engineOptions);
    loop.runUntilComplete(engine->initialize());

    HostControllerDependencies dependencies;
    dependencies.messenger = library;
    dependencies.bridge = std::make_shared<PellidorHostBridge>(library);
    dependencies.secureStorage = std::make_shared<platform::FakeSecureStore>();
    dependencies.networkPathMonitor = session::NetworkPathMonitor::over(
        std::make_shared<platform::FakeNetworkPathSource>(std::vector<std::string>{"wifi"}));
    dependencies.capture = session::DesktopCaptureController::create(rtc::RtcBindingClient(library, binding));
    // The name is never looked up: requests go to the fake HTTP client, whose handler drops scheme
    // and host and matches on the method and path alone.
    dependencies.controlServer = "https://control.test";
    dependencies.http = http;
    dependencies.engine = engine;
    dependencies.signalingConnector = std::make_shared<session::PlatformSignalingSocketConnector>(
        std::make_shared<platform::BeastWebSocketConnector>());
    dependencies.localHostName = [] { return std::optional<std::string>("build-box"); };
    // The callback writes into the fixture through a raw this, so the controller must be gone
    // before the fixture is. TearDown resets it explicitly.
    dependencies.record = [this](std::string_view event, const ValueMap& fields, const std::optional<std::string>&) {
      recorded.push_back(std::string(event) + " " + toJson(Value(fields)));
    };
    dependencies.flushDiagnostics = [] {};
    // The token callback ignores its flag and returns a finished future, so fetching a token never
    // fails or waits in this test. The device id must match "device-1" in the scripted device
    // record and in the remote-access path.
    controller = HostController::create([](bool) { return makeReadyFuture(std::string("token")); }, "device-1",
                                        loop.runUntilComplete(session::DeviceIdentity::generate()),
                                        std::move(dependencies));
    relay = std::make_unique<session::testing::PhoneRelay>(
        loop, kSessionId, std::vector<std::string>{ORVANE_PHONE_EXECUTABLE, "--local-address", "127.0.0.1"});
  }

  // The controller is disposed while the relay, engine and native side still exist, so its closing
  // work has something to talk to. A predicate that stays false makes runUntil use its whole
  // limit, which gives spawned work 500 ms of loop time at each pause. Releasing the objects
  // without these pauses would drop them with work still queued.
  void TearDown() override {
    if (controller) {
      controller->dispose();
      runUntil(loop, [] { return false; }, 500ms);
    }
    if (relay) relay->stop();
    runUntil(loop, [] { return false; }, 500ms);
    controller.reset();
    relay.reset();
    engine.reset();
    runUntil(loop, [] { return false; }, 500ms);
    // The binding's handlers hold the capture and its X connections, which
    // must close before the X server goes; the bridge likewise.
    shell.reset();
    bridge.reset();
    interception.reset();
    binding.reset();
    native.reset();
    library.reset();
    desktop.reset();
  }

  // The control plane and account API: an account standby room whose
  // signaling socket is the local server, a lease the phone confirms at the
  // second poll, and fresh credentials naming a STUN server on loopback
  // (the session wants at least one; host candidates carry the call).
  void scriptControlPlane() {
    // The room starts locked and waiting for the phone, which puts the controller in account
    // standby. Its socket address is built from the running server's origin, so the string can't
    // be a constant.
    const std::string room =
        R"({"sessionId": "sess-1", "roomId": "room-1", "pairingCode": "ABCD-1234", "webSocketUrl": ")" +
        server.origin() + R"(/v1/rooms/room-1/socket", "accessToken": "ticket-token",
        "expiresAtMs": 4102444800000, "webSocketAuth": "headers-v1", "iceServers": [],
        "sessionModel": "account-v1", "accessMode": "locked",
        "pairing": {"pairingId": "pair-1", "accessToken": "pair-token", "role": "host",
                    "phase": "waiting-for-phone", "roomId": "room-1", "expiresAtMs": 4102444800000}})";
    const std::string device =
        R"({"device": {"deviceId": "device-1", "role": "host", "displayName": "Studio", "platform": "macos",
        "trustState": "trusted", "remoteEnabled": true, "lastSeenAtMs": null, "createdAtMs": 1000,
        "revokedAtMs": null}})";
    // The room and device texts are captured by value because the handler is called long after
    // this function has returned. The polls counter and the list of unexpected requests are
    // reached through this and so belong to the fixture.
    http->setHandler([this, room, device](const platform::HttpRequest& request,
                                          const platform::HttpRequestOptions&) {
      const auto schemeEnd = request.url.find("://");
      const std::string key = request.method + " " + request.url.substr(request.url.find('/', schemeEnd + 3));
      std::string body = R"({"error": "not found"})";
      int status = 200;
      if (key == "POST /v1/rooms") {
        body = room;
      } else if (key == "PUT /v1/devices/device-1/remote-access") {
        body = device;
      } else if (key == "GET /v1/pairings/pair-1") {
        // The counter is raised before the comparison: the first poll gives 1 and still waits, the
        // second gives 2 and confirms, and later polls stay confirmed.
        body = lease(++polls > 1 ? "confirmed" : "waiting-for-phone");
      } else if (key == "POST /v1/sessions/sess-1/turn-credentials") {
        body = R"({"expiresAtMs": 4102444800000, "accessMode": "full-access",
            "iceServers": [{"urls": ["stun:127.0.0.1:3478"]}]})";
      } else {
        // An unscripted request gets a 404 and is remembered. It doesn't fail the test by itself,
        // but phoneStory lists it when a step does fail.
        status = 404;
        unexpected.push_back(key);
      }
      platform::HttpHeaders headers{{"content-type", "application/json"}};
      platform::HttpResponseHead head{status, status == 200 ? "OK" : "Not Found", headers, body.size()};
      return makeReadyFuture(platform::HttpResponse::withBody(std::move(head), Bytes(body.begin(), body.end())));
    });
  }

  // Runs the loop with the relay following the host's socket.
  bool waitFor(const std::function<bool()>& done, Duration limit = 30s) {
    // The newest peer is attached on each pass before the condition is checked, so the relay also
    // follows the host when it opens another socket. On a timeout the result is false, and the
    // caller has to assert on it.
    return runUntil(
        loop,
        [&] {
          if (const auto peers = server.peers(); !peers.empty()) relay->attach(peers.back());
          return done();
        },
        limit);
  }

  // A control message as the phone sends it.
  void sendControl(const protocol::ControlMessage& message) {
    relay->sendOnChannel("control",
                         toJson(Value(ValueMap{{"kind", "control"}, {"message", message.toJson()}})));
  }

  // Rebuilds the list of acknowledgements from the messages received so far and searches it for
  // the sequence number. The pointer leads into the acknowledgements member and is valid only
  // until the next call, which clears that vector. Null means that no such acknowledgement has
  // arrived yet, so the method can serve as a wait condition.
  const ValueMap* acknowledgement(std::int64_t sequence) {
    acknowledgements.clear();
    for (const auto& [label, text] : relay->messages) {
      if (label != "control") continue;
      const Value parsed = parseJson(text);
      if (parsed.isMap() && parsed.asMap().get("kind") == Value("input-ack")) acknowledgements.push_back(parsed.asMap());
    }
    for (const auto& message : acknowledgements) {
      // A message without a map as its body is passed over here rather than failing the search.
      const auto* body = message.get("message").ifMap();
      if (body && body->get("sequence") == Value(sequence)) return body;
    }
    return nullptr;
  }

  std::string phoneStory() const {
    // Reads the relay and the controller without a null check, so it may only be called once SetUp
    // has finished.
    return "phone states: " + describe(relay->states) + "; errors: " + describe(relay->errors) +
           "; unexpected requests: " + describe(unexpected) + "; error: " + controller->state().error.value_or("none") + "; events: " + describe(recorded);
  }

  // Declared first and therefore destroyed last, after the members that were created with a
  // reference to it.
  AsioLoop loop;
  WebSocketTestServer server{WebSocketTestServer::Mode::plain};
  std::unique_ptr<DesktopSession> desktop;
  // Not owned: it is the address of what startWindow returned, and the desktop must still be alive
  // when it is used.
  native::x11::testing::ChildProcess* window = nullptr;
  unsigned long windowId = 0;
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  std::shared_ptr<rtc::RtcBinding> binding;
  std::shared_ptr<native::capture::CaptureInterception> interception;
  std::shared_ptr<native::HostBridgePlugin> bridge;
  std::unique_ptr<testing::FakeNativeShellChannel> shell;
  std::shared_ptr<platform::testing::FakeHttpClient> http = std::make_shared<platform::testing::FakeHttpClient>();
  std::shared_ptr<rtc::WebRtcEngine> engine;
  std::shared_ptr<HostController> controller;
  std::unique_ptr<session::testing::PhoneRelay> relay;
  int polls = 0;
  std::vector<std::string> unexpected;
  std::vector<ValueMap> acknowledgements;
  // The controller's diagnostic events, shown when a step fails.
  std::vector<std::string> recorded;
};

// The steps build on one another: standby, the phone's hello, the confirmed lease, the selected
// source, video, input, then the lock. Each one is waited for before the next is sent, and a
// failed wait ends the test with the phone's and controller's story.
TEST_F(HostControllerIntegrationTest, ThePhoneSeesAndClicksTheWindowUntilTheScreenLocks) {
  loop.runUntilComplete(controller->initialize());
  auto start = controller->startHosting();
  ASSERT_TRUE(waitFor([&] { return start.isDone() && !server.peers().empty(); })) << phoneStory();
  ASSERT_FALSE(start.hasError()) << errorTextOf(start.error());

  // The phone joins; the poll confirms the lease and the session activates.
  relay->send(SignalType::hello, ValueMap{{"role", "client"}, {"endpointInstanceId", "0123456789abcdef"}});
  ASSERT_TRUE(waitFor([&] {
    return !controller->state().inAccountStandby &&
           relay->channel("control") != nullptr;
  })) << phoneStory();

  // The test window is among the sources; the phone selects it.
  const std::string sourceId = "window:" + std::to_string(windowId);
  ASSERT_TRUE(waitFor([&] {
    for (const auto& source : controller->state().sources) {
      if (source.source.id() == sourceId) return true;
    }
    return false;
  })) << phoneStory();
  // Sequence numbers rise by one with each control message, from 1 here to 3 for the release. The
  // acknowledgements are later found by these numbers.
  sendControl(protocol::ControlMessage(1, 0, protocol::ControlType::selectSource,
                                              ValueMap{{"sourceId", Value(sourceId)}}));
  ASSERT_TRUE(waitFor([&] {
    const auto& selected = controller->state().selectedSource;
    return selected && selected->source.id() == sourceId;
  })) << phoneStory();

  // Its video, in its colour.
  ASSERT_TRUE(waitFor([&] { return relay->framesDecoded > 10 && looksLike(relay->centre, kWindowColour); }))
      << "centre " << relay->centre << ", frames " << relay->framesDecoded << "; " << phoneStory();
  // The local preview shows the same capture.
  ASSERT_TRUE(waitFor([&] { return controller->previewRenderer().framesReceived() > 0; })) << phoneStory();

  // A click at its centre lands in it and is acknowledged.
  const std::int64_t geometry = controller->state().selectedSource->source.geometryVersion();
  // The geometry version is read after the selection, so the click refers to the source as it is
  // currently captured. Coordinates are fractions of the source, which keeps them independent of
  // the window's pixel size.
  sendControl(protocol::ControlMessage(2, geometry, protocol::ControlType::pointerDown,
                                              ValueMap{{"x", 0.5}, {"y", 0.5}, {"button", 0}}));
  sendControl(protocol::ControlMessage(3, geometry, protocol::ControlType::pointerUp,
                                              ValueMap{{"x", 0.5}, {"y", 0.5}, {"button", 0}}));
  // Only the last message is waited for. The loop below then requires that the press was
  // acknowledged too, and that both were applied rather than merely answered.
  ASSERT_TRUE(waitFor([&] { return acknowledgement(3) != nullptr; })) << phoneStory();
  for (std::int64_t sequence : {2, 3}) {
    const auto* ack = acknowledgement(sequence);
    ASSERT_NE(ack, nullptr) << sequence;
    EXPECT_EQ(ack->get("disposition"), Value("applied")) << toJson(Value(*ack));
  }
  // A match at position 0 makes this a prefix test, so the rest of the line is free. Button 0 in
  // the control message is reported by the X window as button 1.
  const auto isPress = [](const std::string& line) { return line.rfind("press 1 ", 0) == 0; };
  const auto isRelease = [](const std::string& line) { return line.rfind("release 1 ", 0) == 0; };
  EXPECT_TRUE(window->waitForLine(isPress, 5000ms));
  EXPECT_TRUE(window->waitForLine(isRelease, 5000ms));

  // A lock pauses the sharing.
  desktop->callFakeLogind("Lock");
  ASSERT_TRUE(waitFor([&] { return !controller->hasSession(); })) << phoneStory();
  EXPECT_EQ(controller->systemSafetyTitle(), "Computer is locked");
  // The lock ends the session but leaves the user's wish for remote access standing, which is what
  // separates a pause from a stop.
  EXPECT_TRUE(controller->state().remoteAccessEnabled);
  EXPECT_EQ(controller->previewRenderer().srcObject(), nullptr);
  EXPECT_TRUE(relay->errors.empty()) << phoneStory();
}

}  // namespace
}  // namespace orvane::host
