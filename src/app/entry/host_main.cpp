/*
 * Turns the settings and a set of services into the root view, its themes and its shutdown. The
 * two-argument hostMain is a coroutine that does the work in a fixed order: settings, diagnostic
 * log, WebRTC, then the stores, the signer and the providers that auth is built from. The
 * one-argument form only supplies the system's services and passes them on. One keychain and one
 * identity store serve the whole run.
 */
#include "app/entry/host_main.h"

#include "app/account_wiring/display_name.h"
#include "app/account_wiring/identity_providers.h"
#include "app/account_wiring/request_signer.h"
#include "app/entry/host_app.h"
#include "host/controller/local_host_name.h"
#include "host/screens/host_theme.h"
#include "host/shell_channels/host_apple_web_authentication.h"
#include "ui/widgets/layout.h"

namespace orvane::app {

namespace {

// The sign-in configuration of this build: the control server's origin.
account::WorkerAuthConfiguration hostWorkerAuthConfiguration(const HostSettings& settings) {
  return account::WorkerAuthConfiguration(settings.controlServer, "macos");
}

// Both closures hold the same channel, so it lives as long as either of them, and a cancel goes
// through the channel that opened the sheet. The operationId says which operation is meant.
AppleWebSheet appleWebSheet(std::shared_ptr<Messenger> messenger) {
  auto channel = std::make_shared<host::HostAppleWebAuthentication>(std::move(messenger));
  return {.authenticate =
              [channel](std::string authorizationUrl, std::string serverOrigin, std::string state,
                        std::string operationId) {
                return channel->authenticate(std::move(authorizationUrl), std::move(serverOrigin), std::move(state),
                                             std::move(operationId));
              },
          .cancel = [channel](std::string operationId) { return channel->cancel(std::move(operationId)); }};
}

}  // namespace

// Both parameters are taken by value because they are used after the co_await, when the caller's
// own objects may be gone.
Future<HostApplication> hostMain(HostEntry entry, HostEntryServices services) {
  // Comes first because it can throw. Inside a coroutine the error reaches the caller through the
  // future, not as a throw from the call.
  const HostSettings settings = loadHostSettings(entry.environment);
  services.startDiagnosticLog();
  co_await services.initializeWebRtc();

  auto keychain = services.keychain();
  auto preferences = services.preferences();
  auto identityStore = services.createIdentityStore(keychain, preferences);
  const account::WorkerAuthConfiguration configuration = hostWorkerAuthConfiguration(settings);
  auto signer = installedDeviceAccountRequestSigner(identityStore);
  auto providers =
      hostIdentityProviders(configuration, settings, appleWebSheet(entry.messenger), services.googleSignInClient);
  auto auth = services.createAuth(configuration, std::move(providers), std::move(signer), keychain);

  host::HostScreenServices hostScreen{
      .createController =
          [create = services.createHostController, settings, keychain](const account_ui::AccountDeviceSession& s) {
            // Runs once the start is over, for each session that needs a controller, so the
            // closure keeps its own copies of the settings and the keychain pointer.
            return create(s, settings, keychain);
          },
      .recordAppEvent = services.recordAppEvent,
      .flushDiagnostics = services.flushDiagnostics};
  // The two factories not named here, provisionerFactory and enrollmentApiFactory, keep the
  // defaults declared in HostAppProps.
  HostAppProps props{.auth = auth,
                     .identityStore = identityStore,
                     .settings = settings,
                     .keychain = keychain,
                     .preferences = preferences,
                     .displayName = computerDisplayNameProvider(entry.messenger, host::localHostName),
                     .hostScreen = std::move(hostScreen)};
  co_return HostApplication{.title = kHostAppTitle,
                            .viewOptions = {.lightTheme = host::buildHostTheme(ui::Brightness::light),
                                            .darkTheme = host::buildHostTheme(ui::Brightness::dark),
                                            .themeAnimation = std::chrono::milliseconds(200)},
                            .home = ui::make<HostApp>(std::move(props)),
                            .shutdown =
                                [finalFlush = services.finalFlush](ui::ViewRoot& root) {
                                  // Replacing the home takes effect with the next frame, so one is
                                  // drawn at once. The flush comes last so that it also writes
                                  // what the disposal of the old view logs.
                                  root.setHome(ui::empty());
                                  root.drawFrame();
                                  return finalFlush();
                                }};
}

Future<HostApplication> hostMain(HostEntry entry) {
  // A statement of its own: as an argument beside std::move(entry) it could read an entry already
  // moved from, since the order of evaluation is unspecified.
  HostEntryServices services = productionServices(entry);
  return hostMain(std::move(entry), std::move(services));
}

}  // namespace orvane::app
