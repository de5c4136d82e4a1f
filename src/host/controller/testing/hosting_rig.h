// The controller over fakes of every native channel, the keychain, the
// network path, the control plane and account API (one scripted HTTP
// client), the signaling sockets and the peer-connection engine, on the
// fake loop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/async/fake/fake_loop.h"
#include "core/json.h"
#include "host/bridge_client/fake/fake_native_host_bridge.h"
#include "host/controller/host_controller.h"
#include "host/shell_channels/fake/fake_native_shell_channel.h"
#include "host/shell_channels/shell_channel_names.h"
#include "platform/account_support/fake/fake_secure_store.h"
#include "platform/fake/fake_http_client.h"
#include "platform/netmon.h"
#include "rtc/fake/fake_engine.h"
#include "rtc/rtc_binding.h"
#include "session/media/fake/fake_native_capturer.h"
#include "session/transport/fake/fake_signaling_socket.h"

namespace orvane::host::testing {

inline const Value kGrantedPermissions(ValueMap{{"screenRecording", Value("granted")},
                                                {"accessibility", Value("granted")}});

// The account standby room of "account-v1" with its waiting lease.
inline std::string standbyRoomJson(const std::string& sessionId = "sess-1") {
  return R"({"sessionId": ")" + sessionId + R"(", "roomId": "room-1", "pairingCode": "ABCD-1234",
      "webSocketUrl": "wss://signal.example.test/v1/rooms/room-1", "accessToken": "ticket-token",
      "expiresAtMs": 4102444800000, "webSocketAuth": "headers-v1", "iceServers": [],
      "sessionModel": "account-v1", "accessMode": "locked",
      "pairing": {"pairingId": "pair-1", "accessToken": "pair-token", "role": "host",
                  "phase": "waiting-for-phone", "roomId": "room-1", "expiresAtMs": 4102444800000}})";
}

// The standby room's lease status: locked while waiting for the phone,
// full access from the first confirmed lease revision.
inline std::string standbyLeaseJson(const std::string& phase) {
  const bool confirmed = phase == "confirmed";
  return R"({"pairingId": "pair-1", "role": "host", "phase": ")" + phase +
         R"(", "identityRequired": false, "sessionModel": "account-v1", "leaseRevision": )" +
         (confirmed ? "1" : "0") + R"(, "controllerGeneration": )" + (confirmed ? "1" : "0") +
         R"(, "roomId": "room-1", "sessionId": "sess-1", "accessMode": ")" + (confirmed ? "full-access" : "locked") +
         R"(", "expiresAtMs": 4102444800000})";
}

inline std::string fullAccessTurnCredentialsJson() {
  return R"({"expiresAtMs": 4102444800000, "accessMode": "full-access",
      "iceServers": [{"urls": ["turn:turn.example.test"], "username": "u", "credential": "c"}]})";
}

// A status of 0 fails the exchange with an error of no known class.
// The sessions' capture as a scripted stand-in: a standby track that every
// capture reuses, so that a selection succeeds without a native capturer.
class FakeSessionCapture final : public session::SessionVideoCapture {
 public:
  FakeSessionCapture() {
    standby_ = std::make_shared<rtc::MediaStream>("standby");
    standby_->addTrack(std::make_shared<rtc::MediaStreamTrack>("standby-track", "video", nullptr, false));
  }
  Future<session::SessionStandbyStream> prepareStandbyStream() override {
    return makeReadyFuture(session::SessionStandbyStream{++owner_, standby_});
  }
  Future<session::SessionCaptureResult> capture(protocol::RemoteSource source, std::function<bool()>) override {
    captured.push_back(source.id());
    active_ = standby_;
    return makeReadyFuture(session::SessionCaptureResult{standby_, true});
  }
  Future<void> stopCapture() override {
    active_.reset();
    return makeReadyFuture();
  }
  std::shared_ptr<rtc::MediaStream> activeStream() const override { return active_; }
  std::shared_ptr<rtc::MediaStream> reusableStream() const override { return standby_; }
  Future<void> dispose(std::uint64_t) override { return makeReadyFuture(); }

  std::vector<std::string> captured;

 private:
  std::shared_ptr<rtc::MediaStream> standby_;
  std::shared_ptr<rtc::MediaStream> active_;
  std::uint64_t owner_ = 0;
};

struct HttpAnswer {
  int status = 200;
  std::string body;
};

// The response of an exchange that waits for the test to let it through.
inline Future<std::shared_ptr<platform::HttpResponse>> respondAfter(Future<void> gate,
                                                                    std::shared_ptr<platform::HttpResponse> response) {
  co_await gate;
  co_return response;
}

struct HostingRig {
  FakeLoop loop;
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  std::unique_ptr<FakeNativeHostBridge> bridge;
  std::unique_ptr<FakeNativeShellChannel> shell;
  std::shared_ptr<platform::FakeSecureStore> store = std::make_shared<platform::FakeSecureStore>();
  std::shared_ptr<platform::FakeNetworkPathSource> path =
      std::make_shared<platform::FakeNetworkPathSource>(std::vector<std::string>{"wifi"});
  std::shared_ptr<platform::testing::FakeHttpClient> http = std::make_shared<platform::testing::FakeHttpClient>();
  std::shared_ptr<rtc::FakeWebRtcEngine> engine = std::make_shared<rtc::FakeWebRtcEngine>();
  std::shared_ptr<session::testing::FakeSignalingSocketConnector> connector =
      std::make_shared<session::testing::FakeSignalingSocketConnector>();
  std::vector<std::string> recorded;
  std::vector<ValueMap> recordedFields;
  std::vector<bool> tokenRefreshes;
  // Answers by "METHOD path", taken in order; the last one repeats.
  std::map<std::string, std::vector<HttpAnswer>> answers;
  // Exchanges of these keys wait until release() lets them through.
  std::map<std::string, Completer<void>> held;
  // Answers worked out from the request; they come before `answers`.
  std::map<std::string, std::function<HttpAnswer(const platform::HttpRequest&)>> responders;
  std::vector<std::string> requests;
  std::shared_ptr<HostController> controller;
  session::DeviceIdentity identity;
  // Whether pump() opens the signaling sockets the sessions ask for.
  bool autoAccept = true;

  std::shared_ptr<FakeSessionCapture> sessionCapture;
  // The controller's own capture.
  std::shared_ptr<session::DesktopCaptureController> capture;
  // The native side of the capture's WebRTC binding, and the fake native
  // capturer a test may put in front of it (useNativeCapturer).
  std::shared_ptr<rtc::RtcBinding> rtcBinding;
  std::unique_ptr<session::FakeNativeCapturer> nativeCapturer;

  // With fakeSessionCapture the sessions capture through FakeSessionCapture.
  explicit HostingRig(bool fakeSessionCapture = false)
      : identity(loop.resultOf(session::DeviceIdentity::generate())) {
    if (fakeSessionCapture) sessionCapture = std::make_shared<FakeSessionCapture>();
    std::tie(library, native) = Messenger::createPair();
    bridge = std::make_unique<FakeNativeHostBridge>(native);
    shell = std::make_unique<FakeNativeShellChannel>(native, kHostAppChannel);
    bridge->answer("systemStatus", Value(ValueMap{{"available", Value(true)}}));
    bridge->answer("permissionStatus", kGrantedPermissions);
    bridge->answer("listSources", Value(ValueList{}));
    bridge->answer("releaseRemoteInput", Value());
    shell->answer("launchAtLoginState", Value("disabled"));
    answerRemoteAccess(true);
    answers["POST /v1/rooms"] = {{200, standbyRoomJson()}};
    http->setHandler([this](const platform::HttpRequest& request, const platform::HttpRequestOptions&) {
      const auto schemeEnd = request.url.find("://");
      const auto pathStart = request.url.find('/', schemeEnd + 3);
      const std::string key = request.method + " " + request.url.substr(pathStart);
      requests.push_back(key);
      HttpAnswer answer{404, R"({"error": "not found"})"};
      auto responder = responders.find(key);
      auto found = answers.find(key);
      if (responder != responders.end()) {
        answer = responder->second(request);
      } else if (found != answers.end() && !found->second.empty()) {
        answer = found->second.front();
        if (found->second.size() > 1) found->second.erase(found->second.begin());
      }
      if (answer.status == 0) {
        return makeFailedFuture<std::shared_ptr<platform::HttpResponse>>(
            std::make_exception_ptr(std::runtime_error("unexpected exchange failure")));
      }
      platform::HttpHeaders headers{{"content-type", "application/json"}};
      platform::HttpResponseHead head{answer.status, answer.status == 200 ? "OK" : "Refused", headers,
                                      answer.body.size()};
      auto response = platform::HttpResponse::withBody(std::move(head), Bytes(answer.body.begin(), answer.body.end()));
      auto gate = held.find(key);
      if (gate != held.end()) return respondAfter(gate->second.future(), std::move(response));
      return makeReadyFuture(std::move(response));
    });
    HostControllerDependencies dependencies;
    dependencies.messenger = library;
    dependencies.bridge = std::make_shared<PellidorHostBridge>(library);
    dependencies.secureStorage = store;
    dependencies.networkPathMonitor = session::NetworkPathMonitor::over(path);
    rtcBinding = rtc::RtcBinding::create(native);
    capture = session::DesktopCaptureController::create(rtc::RtcBindingClient(library, rtcBinding));
    dependencies.capture = capture;
    dependencies.controlServer = "https://control.test";
    dependencies.http = http;
    dependencies.engine = engine;
    dependencies.signalingConnector = connector;
    dependencies.sessionCapture = sessionCapture;
    dependencies.localHostName = [] { return std::optional<std::string>("build-box"); };
    dependencies.record = [this](std::string_view event, const ValueMap& fields, const std::optional<std::string>&) {
      recorded.emplace_back(event);
      recordedFields.push_back(fields);
    };
    controller = HostController::create(
        [this](bool force) {
          tokenRefreshes.push_back(force);
          return makeReadyFuture(std::string("token"));
        },
        "device-1", identity, std::move(dependencies));
  }

  ~HostingRig() {
    controller->dispose();
    loop.runUntilIdle();
  }

  std::string deviceJson(bool enabled) const {
    return R"({"device": {"deviceId": "device-1", "role": "host", "displayName": "Studio", "platform": "macos",
        "trustState": "trusted", "remoteEnabled": )" +
           std::string(enabled ? "true" : "false") + R"(, "lastSeenAtMs": null, "createdAtMs": 1000,
        "revokedAtMs": null}})";
  }

  void answerRemoteAccess(bool enabled, std::vector<HttpAnswer> first = {}) {
    auto& list = answers[std::string("PUT /v1/devices/device-1/remote-access")];
    list = std::move(first);
    list.push_back({200, deviceJson(enabled)});
  }

  void initialize() { loop.resultOf(controller->initialize()); }

  void hold(const std::string& key) { held.try_emplace(key); }
  // Lets the held exchanges of the key through.
  void release(const std::string& key) {
    auto gate = held.find(key);
    if (gate == held.end()) return;
    auto completer = gate->second;
    held.erase(gate);
    completer.complete();
    pump();
  }

  // The controller's capture answered as the shell's capturer would.
  session::FakeNativeCapturer& useNativeCapturer() {
    nativeCapturer = std::make_unique<session::FakeNativeCapturer>(rtcBinding);
    return *nativeCapturer;
  }

  // Runs the loop and opens every signaling socket the session asks for.
  void pump() {
    for (int round = 0; round < 8; ++round) {
      loop.runUntilIdle();
      bool opened = false;
      if (!autoAccept) break;
      for (const auto& request : connector->requests()) {
        if (!request->socket && !request->completer.isCompleted()) {
          connector->accept(request);
          opened = true;
        }
      }
      if (!opened) break;
    }
    loop.runUntilIdle();
  }

  // In small steps, so that the sockets a session asks for meanwhile open
  // as a server would open them.
  void advance(Duration duration) {
    const Duration step = std::chrono::milliseconds(250);
    while (duration > Duration::zero()) {
      const Duration next = std::min(step, duration);
      loop.advance(next);
      pump();
      duration -= next;
    }
  }

  std::shared_ptr<session::testing::FakeSignalingSocket> socket() const { return connector->last()->socket; }

  std::size_t countRequests(const std::string& key) const {
    return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), key));
  }

  bool recordedEvent(const std::string& event) const {
    return std::find(recorded.begin(), recorded.end(), event) != recorded.end();
  }

  std::vector<ValueMap> fieldsOf(const std::string& event) const {
    std::vector<ValueMap> out;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
      if (recorded[i] == event) out.push_back(recordedFields[i]);
    }
    return out;
  }

  const HostControllerState& state() const { return controller->state(); }

  // The user's start, run until nothing more happens at this moment.
  void startAndSettle() {
    initialize();
    auto start = controller->startHosting();
    pump();
    ASSERT_TRUE(start.isDone());
  }

  void startIntoStandby() {
    initialize();
    auto start = controller->startHosting();
    pump();
    ASSERT_TRUE(start.isDone());
    ASSERT_TRUE(controller->hasSession());
    ASSERT_TRUE(state().inAccountStandby);
  }

  void systemStatus(const char* reason) {
    ValueMap status{{"available", Value(reason == nullptr)}};
    if (reason) status.set("reason", Value(reason));
    bridge->emitStatus(Value(std::move(status)));
    pump();
  }
};

}  // namespace orvane::host::testing
