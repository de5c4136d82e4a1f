/*
 * Builds the host app's root: an account gate that shows sign-in and, for a signed-in user, a
 * device gate that leads to the host screen. The sign-in page also has a button that starts
 * enrollment by phone, which runs as a separate task and shows its own dialog. Both ways use the
 * same authenticator, identity store, keychain and display name provider from the props, so they
 * act on one installation.
 */
#include "app/entry/host_app.h"

#include "account_api/device_enrollment.h"
#include "account_ui/enrollment/device_enrollment_journal.h"
#include "account_ui/enrollment/host_device_enrollment_controller.h"
#include "account_ui/enrollment/host_device_enrollment_dialog.h"
#include "account_ui/gates/account_device_gate.h"
#include "account_ui/gates/account_gate.h"
#include "app/account_wiring/local_cleanup.h"
#include "core/async/spawn.h"
#include "ui/widgets/button.h"
#include "ui/widgets/media.h"

namespace orvane::app {

namespace {

ui::WidgetPtr deviceGate(const HostAppProps& props, const account::AccountUser& user) {
  account_ui::AccountDeviceGateProps gate{
      .auth = props.auth,
      .controlServer = props.settings.controlServer,
      .role = account_api::AccountDeviceRole::host,
      .platform = "macos",
      .displayNameProvider = props.displayName,
      .builder = [services = props.hostScreen](ui::BuildContext&, const account_ui::AccountDeviceSession& session) {
        return ui::make<host::HostScreen>(std::make_shared<const account_ui::AccountDeviceSession>(session), services);
      },
      .identityStore = props.identityStore,
      .onLocalCleanup = hostLocalCleanup(props.settings.controlServer, props.keychain),
      .deletionStatusPollDelays = {std::chrono::seconds(0), std::chrono::seconds(1), std::chrono::seconds(2),
                                   std::chrono::seconds(4)},
      .preferences = props.preferences,
      .provisionerFactory = props.provisionerFactory};
  // Another user gets a new gate, and so a new host screen and controller.
  return ui::make<account_ui::AccountDeviceGate>(std::move(gate), "account-device-gate:" + user.uid);
}

}  // namespace

ui::WidgetPtr HostApp::build(ui::BuildContext&) const {
  return ui::make<account_ui::AccountGate>(account_ui::AccountGateProps{
      .auth = props.auth,
      .title = "Add this computer to your account",
      .subtitle = "Sign in to make this computer available on your trusted devices.",
      .deviceGateBuilder = [props = props](ui::BuildContext&, const account::AccountUser& user) {
        return deviceGate(props, user);
      },
      .entryFooterBuilder =
          [props = props](ui::BuildContext& context) {
            // The press handler cannot wait for a coroutine, so spawn runs the enrollment on its
            // own.
            return ui::outlinedButton({.key = "account-add-mac-with-phone",
                                       .onPressed = [&context, props] { spawn(addWithPhone(context, props)); },
                                       .label = "Add with your phone",
                                       .icon = ui::IconKind::qrCode});
          },
      .preferences = props.preferences});
}

// Takes the props by value, because the coroutine continues past the button press that started it.
Future<void> addWithPhone(ui::BuildContext& context, HostAppProps props) {
  // A user may have signed in since the button was drawn. There is then nothing to enroll, and no
  // dialog opens.
  if (props.auth->currentState().user) co_return;
  // Checked before anything is made. The API client, journal and controller below all get this one
  // checked origin.
  const std::string origin = account_api::requireEnrollmentOrigin(props.settings.controlServer);
  auto auth = props.auth;
  // The client asks for a token at each need and does not hold one, so it can use the session that
  // exists only once enrollment has signed in.
  auto api = props.enrollmentApiFactory(origin,
                                        [auth](bool forceRefresh) { return auth->getAccessToken(forceRefresh); });
  auto journal = std::make_shared<account_ui::SecureDeviceEnrollmentJournalStore>(origin, props.keychain);
  auto controller = account_ui::HostDeviceEnrollmentController::create({.controlServer = origin,
                                                                        .auth = auth,
                                                                        .identityStore = props.identityStore,
                                                                        .displayNameProvider = props.displayName,
                                                                        .apiClient = api,
                                                                        .journalStore = journal});
  // Waiting here keeps the controller and what it uses alive in this coroutine until the dialog's
  // future completes. The dialog gets its QR code view from the callback, with the enrollment
  // address as content.
  co_await account_ui::showHostDeviceEnrollmentDialog(
      context, controller, [](const std::string& uri) { return ui::qrView(uri, 220, "enrollment-qr"); });
}

}  // namespace orvane::app
