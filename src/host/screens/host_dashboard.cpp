/*
 * Turns the controller's state into the dashboard page. HostDashboard::build listens to the
 * controller and shows a progress indicator until the state is initialized, then builds the page
 * again on a notification. The card and banner helpers in this file read the state afresh and
 * return null when their condition does not hold, and page() lines the results up in a fixed
 * order. Buttons capture the shared controller and call its operations; they change nothing here,
 * so the screen follows once the controller notifies.
 */
#include "host/screens/host_dashboard.h"

#include "account_ui/menu/account_menu_button.h"
#include "core/async/spawn.h"
#include "host/screens/device_card.h"
#include "host/screens/pairing_cards.h"
#include "host/screens/permissions_card.h"
#include "host/screens/preferences_card.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/scaffold.h"
#include "ui/widgets/scroll_view.h"
#include "ui/widgets/surfaces.h"

namespace orvane::host {

namespace {

using Controller = std::shared_ptr<HostDashboardController>;

// Adapts an operation that returns a future to the plain callback a button takes. The operation
// starts on the press, not while the widget is built, and a further press calls it again. The
// future goes to spawn, so the press does not wait for the result.
std::function<void()> run(std::function<Future<void>()> operation) {
  return [operation = std::move(operation)] { spawn(operation()); };
}

// Needs both an active capture and a selected source; a source that is selected but not captured
// gives no card.
ui::WidgetPtr sharingCard(const Controller& controller) {
  const HostControllerState& state = controller->state();
  if (!controller->captureActive() || !state.selectedSource) return nullptr;
  const auto& source = state.selectedSource->source;
  // The window title wins over the source name: a window "Budget.numbers" of the source "Notes"
  // reads "Sharing Budget.numbers", and without a title it reads "Sharing Notes".
  return deviceCard({.icon = ui::IconKind::share,
                     .title = "Sharing " + source.windowTitle().value_or(source.name()),
                     .subtitle = state.emergencyHotKeyAvailable ? "Emergency stop: Control\u2013Alt\u2013Super\u2013Esc"
                                                                : "Stop sharing from the status bar menu.",
                     .titleMaxLines = 2},
                    "sharing-card");
}

// Tests the opposite of what noticeBanner requires of systemUsable(), so the two never show
// together.
ui::WidgetPtr safetyTile(const Controller& controller) {
  const HostControllerState& state = controller->state();
  if (state.systemUsable()) return nullptr;
  return deviceCard({.icon = ui::IconKind::lock,
                     .title = controller->systemSafetyTitle(),
                     .subtitle = controller->systemSafetyDescription()},
                    "safety-tile");
}

ui::WidgetPtr noticeBanner(const Controller& controller) {
  const HostControllerState& state = controller->state();
  // A notice held back here is not cleared; it shows once the system is usable again, if the
  // controller still has it.
  if (!state.systemUsable() || !state.notice) return nullptr;
  return ui::banner({.key = "notice-banner",
                     .icon = ui::IconKind::info,
                     .text = *state.notice,
                     .actions = {ui::textButton({.onPressed = [controller] { controller->clearNotice(); },
                                                 .label = "Dismiss"})}});
}

// Shows while offline, and connectionBanner shows while online, so at most one of the two is on
// the page.
ui::WidgetPtr offlineBanner(const Controller& controller) {
  const HostControllerState& state = controller->state();
  if (state.networkOnline) return nullptr;
  return ui::banner(
      {.key = "offline-banner",
       .icon = ui::IconKind::cloudOff,
       .text = state.remoteAccessEnabled
                   ? "This computer is offline. Remote access will resume automatically when the network returns."
                   : "This computer is offline.",
       .actions = {ui::textButton(
           {.onPressed = run([controller] { return controller->refreshNetworkPath(); }), .label = "Check again"})}});
}

// Depends on nothing but its own notice, so it can stand beside the safety tile or the offline
// banner.
ui::WidgetPtr sourceBanner(const Controller& controller) {
  const HostControllerState& state = controller->state();
  if (!state.sourceUnavailableNotice) return nullptr;
  return ui::banner({.key = "source-banner",
                     .icon = ui::IconKind::warning,
                     .text = *state.sourceUnavailableNotice,
                     .actions = {ui::textButton({.onPressed = [controller] { controller->clearSourceUnavailable(); },
                                                 .label = "Dismiss"})}});
}

// The error text decides whether the banner exists. The secure storage flag merely adds the retry
// button, so the flag without an error shows nothing.
ui::WidgetPtr errorBanner(const Controller& controller) {
  const HostControllerState& state = controller->state();
  if (!state.error) return nullptr;
  std::vector<ui::WidgetPtr> actions;
  if (state.secureStorageUnavailable) {
    // An empty callback disables the button, which keeps a second retry from starting while an
    // operation runs. The label changes with it, and Dismiss stays available.
    actions.push_back(ui::textButton(
        {.onPressed = state.busy ? std::function<void()>{}
                                 : run([controller] { return controller->retrySecureStorage(); }),
         .label = state.busy ? "Trying…" : "Try again"}));
  }
  actions.push_back(ui::textButton({.onPressed = [controller] { controller->clearError(); }, .label = "Dismiss"}));
  return ui::banner(
      {.key = "error-banner", .icon = ui::IconKind::error, .text = *state.error, .actions = std::move(actions)});
}

// Quality warnings are dropped while offline, where the offline banner already explains the
// trouble.
ui::WidgetPtr connectionBanner(const Controller& controller) {
  const HostControllerState& state = controller->state();
  if (!state.networkOnline) return nullptr;
  const std::optional<std::string> warning = connectionWarning(state.diagnostics);
  if (!warning) return nullptr;
  const bool confirmed = state.pairing && state.pairing->phase() == session::PairingPhase::confirmed;
  // Stays empty, and so leaves the button disabled, unless the pairing is confirmed and no
  // operation is busy. The warning itself shows either way.
  std::function<void()> restart;
  if (!state.busy && confirmed) restart = run([controller] { return controller->restartRemoteAccess(); });
  return ui::banner({.key = "connection-banner",
                     .icon = ui::IconKind::warning,
                     .text = *warning,
                     .actions = {ui::textButton({.onPressed = std::move(restart), .label = "Restart connection"})}});
}

// An active ticket takes precedence whatever the rest of the state says. Without one, the saved
// pairing shows while remote access is off; with remote access on and no ticket the area stays
// empty.
ui::WidgetPtr pairingArea(const Controller& controller) {
  if (const auto ticket = controller->activeTicket()) return pairingStatus(controller, *ticket);
  const HostControllerState& state = controller->state();
  if (!state.remoteAccessEnabled && state.pairing) return savedPairingCard(controller);
  return nullptr;
}

// The preferences card sits outside the scroll view, so it keeps its place while the cards below
// scroll. The inner column takes its minimum height because a scroll view sets no height for it to
// fill. Null results of the helpers go into the children as they are, so the column has to accept
// null entries.
ui::WidgetPtr page(const Controller& controller) {
  return ui::scaffold(
      {.appBar = ui::appBar({.actions = {ui::make<account_ui::AccountMenuButton>(), ui::gap(16)}}),
       .body = ui::align(
           ui::Alignment::topCenter(),
           ui::maxWidth(780, ui::padding({.left = 16, .top = 8, .right = 16},
                                         ui::column({.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                                                     .children = {ui::make<PreferencesCard>(controller),
                                                                  ui::expanded(ui::scrollView(ui::column(
                                                                      {.crossAxisAlignment =
                                                                           ui::CrossAxisAlignment::stretch,
                                                                       .mainAxisSize = ui::MainAxisSize::min,
                                                                       .children = {
                                                                           sharingCard(controller),
                                                                           permissionsCard(controller),
                                                                           safetyTile(controller),
                                                                           noticeBanner(controller),
                                                                           offlineBanner(controller),
                                                                           sourceBanner(controller),
                                                                           errorBanner(controller),
                                                                           connectionBanner(controller),
                                                                           pairingArea(controller),
                                                                       }})))}}))))});
}

}  // namespace

// The first match wins: stalled video with poor quality gives the stalled sentence, as it names
// the more concrete problem. A quality other than poor or degraded gives no warning.
std::optional<std::string> connectionWarning(const session::ConnectionDiagnostics& sample) {
  if (sample.videoFlow == session::VideoFlowState::stalled) {
    return "The shared video stopped updating. Restart the connection if it does not recover.";
  }
  if (sample.quality == session::ConnectionQuality::poor) {
    return "The connection is unstable. Your phone may see delayed video or controls.";
  }
  if (sample.quality == session::ConnectionQuality::degraded) {
    return "Connection quality is reduced. Remote controls may feel delayed.";
  }
  return std::nullopt;
}

ui::WidgetPtr HostDashboard::build(ui::BuildContext&) const {
  // The callback holds its own copy of the shared pointer instead of this widget, so a later
  // rebuild does not depend on the widget object still existing.
  return ui::listenableBuilder(controller->listenable(), [controller = controller](ui::BuildContext&) {
    // Returning here keeps the helpers from reading a state that is not yet initialized.
    if (!controller->state().initialized) return ui::center(ui::circularProgress());
    return page(controller);
  });
}

}  // namespace orvane::host
