// The library's entry: what the executable calls once its native channels
// are registered on the messenger pair. It reads the settings, builds the
// long-lived services in a fixed order and hands back the root view.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/account_request_signer.h"
#include "account/identity_provider.h"
#include "account/worker_account_auth.h"
#include "account/worker_auth_configuration.h"
#include "account_ui/identity/installed_device_identity_store.h"
#include "account_ui/gates/account_device_session.h"
#include "app/settings/host_settings.h"
#include "core/async/future.h"
#include "core/channel/messenger.h"
#include "host/screens/host_dashboard_controller.h"
#include "platform/account_support/google_sign_in_client.h"
#include "platform/account_support/preferences.h"
#include "platform/account_support/secure_store.h"
#include "platform/http_client.h"
#include "rtc/rtc_binding.h"
#include "ui/view_root.h"
#include "ui/widget.h"

namespace orvane::app {

// The platform services of a run. The defaults (productionServices) are the
// system's; tests record the order in which the entry uses them.
struct HostEntryServices {
  // Starts the diagnostic log without waiting and installs its error
  // handlers.
  std::function<void()> startDiagnosticLog;
  // The WebRTC engine's start-up hook, awaited before anything else is made.
  std::function<Future<void>()> initializeWebRtc;
  std::function<std::shared_ptr<platform::SecureStore>()> keychain;
  std::function<std::shared_ptr<platform::Preferences>()> preferences;
  std::function<std::shared_ptr<account_ui::InstalledDeviceIdentityStore>(std::shared_ptr<platform::SecureStore>,
                                                                          std::shared_ptr<platform::Preferences>)>
      createIdentityStore;
  std::function<std::shared_ptr<account::WorkerAccountAuth>(
      account::WorkerAuthConfiguration, std::vector<std::shared_ptr<account::AccountIdentityProvider>>,
      std::shared_ptr<account::AccountRequestSigner>, std::shared_ptr<platform::SecureStore>)>
      createAuth;
  // The Google sign-in client, asked for only when Google sign-in is offered.
  std::function<std::shared_ptr<platform::GoogleSignInClient>()> googleSignInClient;
  // Hosting of a device session.
  std::function<std::shared_ptr<host::HostDashboardController>(const account_ui::AccountDeviceSession&,
                                                               const HostSettings&, std::shared_ptr<platform::SecureStore>)>
      createHostController;
  std::function<void(std::string_view event, const ValueMap& fields)> recordAppEvent;
  std::function<void()> flushDiagnostics;
  // Writes out what the diagnostic log holds; the end of an orderly shutdown.
  std::function<Future<void>()> finalFlush;
};

struct HostEntry {
  // The library's endpoint of the messenger pair.
  std::shared_ptr<Messenger> messenger;
  // The WebRTC binding as the library reaches it (capture and sessions).
  std::shared_ptr<rtc::RtcBinding> webrtc;
  EnvironmentLookup environment = processEnvironment();
};

// What the executable shows and how it ends.
struct HostApplication {
  std::string title;
  // The light and dark themes and how long a change between them takes,
  // for the window's ViewRoot.
  ui::ViewRootOptions viewOptions;
  ui::WidgetPtr home;
  // The orderly end, given the window's root: the home is replaced by an
  // empty page (which disposes the gates, the host screen and its
  // controller, so sharing stops and held input is released); completes
  // when the diagnostic log is written out.
  std::function<Future<void>(ui::ViewRoot&)> shutdown;
};

// The services of a real run over the entry's messenger and binding.
HostEntryServices productionServices(const HostEntry& entry);

// ArgumentError for a bad ORVANE_SERVER_ORIGIN, before anything starts.
Future<HostApplication> hostMain(HostEntry entry, HostEntryServices services);
// The same with productionServices.
Future<HostApplication> hostMain(HostEntry entry);

}  // namespace orvane::app
