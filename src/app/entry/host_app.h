// The root view: the sign-in gate, chained through the device gate to the
// host screen of the signed-in user's device session, with "Add with your
// phone" on the sign-in screen.
#pragma once

#include <memory>

#include "account/worker_account_auth.h"
#include "account_api/account_api_client.h"
#include "account_ui/gates/account_device_gate.h"
#include "account_ui/identity/installed_device_identity_store.h"
#include "app/account_wiring/display_name.h"
#include "app/settings/host_settings.h"
#include "host/screens/host_screen.h"
#include "platform/account_support/preferences.h"
#include "platform/account_support/secure_store.h"
#include "ui/state.h"
#include "ui/widget.h"

namespace orvane::app {

inline constexpr const char* kHostAppTitle = "Orvane";

struct HostAppProps {
  std::shared_ptr<account::WorkerAccountAuth> auth;
  std::shared_ptr<account_ui::InstalledDeviceIdentityStore> identityStore;
  HostSettings settings;
  // The keychain of the enrollment journal.
  std::shared_ptr<platform::SecureStore> keychain;
  // Where the gates keep their lifecycle records.
  std::shared_ptr<platform::Preferences> preferences;
  DisplayNameProvider displayName;
  host::HostScreenServices hostScreen;
  account_ui::ProvisionerFactory provisionerFactory = account_ui::apiProvisionerFactory();
  // The API client of "Add with your phone", for the checked origin.
  std::function<std::shared_ptr<account_api::AccountApiClient>(std::string origin,
                                                               account_api::AccessTokenProvider)>
      enrollmentApiFactory = &account_api::AccountApiClient::create;
};

class HostApp final : public ui::StatelessWidget {
 public:
  explicit HostApp(HostAppProps props, ui::Key key = {}) : StatelessWidget(std::move(key)), props(std::move(props)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  HostAppProps props;
};

// "Add with your phone": enrolls this Mac from the phone in a dialog that a
// click outside does not close; does nothing once someone is signed in.
Future<void> addWithPhone(ui::BuildContext& context, HostAppProps props);

}  // namespace orvane::app
