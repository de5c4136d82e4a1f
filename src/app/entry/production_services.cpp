// The system's services behind the entry: the keychain backend, the
// preferences file, the HTTP client, the diagnostic log, and a host
// controller per device session.
#include "app/entry/host_main.h"

#include "account/worker_auth_http_transport.h"
#include "core/async/spawn.h"
#include "host/bridge_client/pellidor_host_bridge.h"
#include "host/controller/host_controller.h"
#include "host/controller/local_host_name.h"
#include "host/screens/controller_dashboard.h"
#include "platform/account_support/browser_google_sign_in_client.h"
#include "platform/account_support/json_file_preferences.h"
#include "platform/account_support/secure_store_factory.h"
#include "platform/browser_opener.h"
#include "session/diagnostics/app_diagnostic_log.h"
#include "session/environment/network_path_monitor.h"
#include "session/transport/platform_signaling_socket.h"
#include "platform/websocket_client.h"
#include "rtc/gst/gst_engine.h"
#include "session/media/desktop_capture_controller.h"

namespace orvane::app {

namespace {

// A single instance for the whole process, so the functions below reach it without capturing
// anything.
session::AppDiagnosticLog& diagnosticLog() { return session::AppDiagnosticLog::instance(); }

// Writes out what the log holds without waiting.
void flushDiagnostics() { spawn(diagnosticLog().flush()); }

}  // namespace

// The returned functions share the HTTP client, the engine and the bridge through shared pointers,
// so these live as long as a function that holds them. The entry is read only during this call;
// what is needed later, its messenger and binding, is copied. Apart from the bridge client, the
// services are made when their function is called, which leaves the order to hostMain.
HostEntryServices productionServices(const HostEntry& entry) {
  // One HTTP client for the sign-in API, the Google client and the
  // control-plane requests of every controller.
  auto http = std::make_shared<std::shared_ptr<platform::HttpClient>>();
  // Makes the client on first use. The outer pointer is shared by the copies of this lambda and
  // the inner one is filled once, so auth, the Google client and the controllers end up with the
  // same client. There is no lock, so the calls have to stay on one thread.
  auto httpClient = [http]() -> std::shared_ptr<platform::HttpClient> {
    if (!*http) *http = platform::BeastHttpClient::create();
    return *http;
  };
  // One WebRTC engine for every session of the run, made and given its
  // certificate by the start-up hook.
  auto engine = std::make_shared<std::shared_ptr<rtc::WebRtcEngine>>();
  // One client of the native host bridge for every controller of the run:
  // its availability stream is subscribed natively once.
  auto bridge = std::make_shared<host::PellidorHostBridge>(entry.messenger);
  return {
      .startDiagnosticLog =
          [] {
            // The log's start-up never fails the application's.
            spawn(diagnosticLog().init(), [](std::exception_ptr) {});
            // Not chained to init(), so the handlers are installed even if the log's start-up is
            // slow or fails.
            diagnosticLog().installErrorHandlers();
          },
      .initializeWebRtc =
          [engine] {
            // The engine is bound to the loop that is current at this moment, so the hook has to
            // be called on the loop the application runs on.
            auto created = rtc::gst::GstWebRtcEngine::create(Loop::current());
            *engine = created;
            // The engine is already stored but not yet ready. hostMain waits for this future
            // before it builds the view, so no controller gets an engine that is still starting;
            // if it fails, the start ends there.
            return created->initialize();
          },
      .keychain = [] { return platform::makeSecureStore(platform::SecureStoreEnvironment::fromProcess()); },
      .preferences =
          []() -> std::shared_ptr<platform::Preferences> {
            // Opens the preferences anew on each call. hostMain calls it once and passes the
            // result to both the identity store and the gates.
            return platform::JsonFilePreferences::open(platform::FileWorker::create(),
                                                       platform::JsonFilePreferences::defaultDirectory());
          },
      .createIdentityStore =
          [](std::shared_ptr<platform::SecureStore> keychain, std::shared_ptr<platform::Preferences> preferences)
          -> std::shared_ptr<account_ui::InstalledDeviceIdentityStore> {
            return account_ui::KeychainInstalledDeviceIdentityStore::create(std::move(keychain),
                                                                            std::move(preferences));
          },
      .createAuth =
          [httpClient](account::WorkerAuthConfiguration configuration,
                       std::vector<std::shared_ptr<account::AccountIdentityProvider>> providers,
                       std::shared_ptr<account::AccountRequestSigner> signer,
                       std::shared_ptr<platform::SecureStore> keychain) {
            // The HTTP client is made here unless the Google client, which is asked for while the
            // providers are built, has already caused it to be made.
            return account::WorkerAccountAuth::create(
                std::move(configuration), std::move(providers), std::move(signer), std::move(keychain),
                std::make_shared<account::IoWorkerAuthHttpTransport>(httpClient()));
          },
      .googleSignInClient =
          [httpClient]() -> std::shared_ptr<platform::GoogleSignInClient> {
            // Shares the HTTP client with auth; the sign-in page itself opens in the user's
            // browser through xdg-open.
            return std::make_shared<platform::BrowserGoogleSignInClient>(httpClient(), platform::xdgOpenBrowser());
          },
      .createHostController =
          [messenger = entry.messenger, webrtc = entry.webrtc, httpClient, engine, bridge](
              const account_ui::AccountDeviceSession& session, const HostSettings& settings,
              std::shared_ptr<platform::SecureStore> keychain) {
            // One capture for each session, shared by the controller and the dashboard built
            // around it, so that both act on the same one.
            auto capture = session::DesktopCaptureController::create(rtc::RtcBindingClient(messenger, webrtc));
            // The access token function is handed on without being called here. *engine is read
            // only now: when productionServices ran it was still null, and the start-up hook has
            // filled it since. The messenger, bridge, HTTP client and engine are common to the
            // controllers of the run, while the capture, network monitor and signaling connector
            // are new for each.
            auto controller = host::HostController::create(
                session.getAccessToken, session.identity.deviceId, session.identity.identity,
                {.messenger = messenger,
                 .bridge = bridge,
                 .secureStorage = std::move(keychain),
                 .networkPathMonitor = session::NetworkPathMonitor::platform(),
                 .capture = capture,
                 .controlServer = settings.controlServer,
                 .localHostName = host::localHostName,
                 .record =
                     [](std::string_view event, const ValueMap& fields, const std::optional<std::string>& sessionId) {
                       // The source name tells these entries apart from those of the screens,
                       // which are recorded as "app" and without a session id.
                       diagnosticLog().record(event, "host-controller", fields, sessionId);
                     },
                 .flushDiagnostics = flushDiagnostics,
                 .http = httpClient(),
                 .engine = *engine,
                 .signalingConnector = std::make_shared<session::PlatformSignalingSocketConnector>(
                     std::make_shared<platform::BeastWebSocketConnector>()),
                 .sessionCapture = nullptr});
            // The capture is moved only here, after the options above have taken their copy.
            return host::dashboardControllerFor(std::move(controller), std::move(capture));
          },
      .recordAppEvent = [](std::string_view event, const ValueMap& fields) { diagnosticLog().record(event, "app", fields); },
      .flushDiagnostics = flushDiagnostics,
      .finalFlush = [] { return diagnosticLog().flush(); },
  };
}

}  // namespace orvane::app
