/*
 * Draws the remote-access switch above the login-item switch and carries their changes to the
 * controller. Two free functions work out from the controller's state whether the remote switch
 * may move and what its subtitle says. Switching off goes straight to the controller; switching on
 * runs as a coroutine, with toggling_ raised until it ends, which blocks a second start.
 */
#include "host/screens/preferences_card.h"

#include "core/async/spawn.h"
#include "host/screens/launch_at_login_setting.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/surfaces.h"
#include "ui/widgets/switch.h"

namespace orvane::host {

bool remoteAccessSwitchEnabled(const HostControllerState& state, bool toggling) {
  // This comes before the other conditions, so hosting can be stopped even while the state is busy
  // or a permission is gone.
  if (state.remoteAccessEnabled) return true;
  // A denied screen recording permission blocks the switch only when there is a pairing. Without
  // one, the same denial leaves this false.
  const bool pairedWithoutScreenRecording =
      state.pairing && state.permissions.screenRecording != HostPermissionState::granted;
  return !toggling && !state.busy && state.systemUsable() && !state.secureStorageUnavailable &&
         !pairedWithoutScreenRecording;
}

std::string remoteAccessSubtitle(const HostControllerState& state, bool captureActive, bool toggling) {
  // "Turning on…" gives way as soon as the state reports remote access enabled, even if toggling
  // is still true.
  if (!state.remoteAccessEnabled) return toggling ? "Turning on…" : "";
  if (!state.systemUsable()) return "Paused";
  // Offline or without screen recording the line stays empty whatever the session phase, so
  // "Connected" is not shown then.
  if (!state.networkOnline || state.permissions.screenRecording != HostPermissionState::granted) return "";
  switch (state.sessionStatus.phase) {
    case session::SessionPhase::waitingForPeer:
      return "Waiting for your phone";
    case session::SessionPhase::connected:
      return captureActive ? "" : "Connected";
    case session::SessionPhase::reconnecting:
      return "Reconnecting…";
    default:
      return "";
  }
}

std::shared_ptr<ui::StateBase> PreferencesCard::createState() const { return std::make_shared<PreferencesCardState>(); }

ui::WidgetPtr PreferencesCardState::build(ui::BuildContext&) {
  const auto& controller = widget().controller;
  const HostControllerState& state = controller->state();
  // Stays empty when the switch may not be changed, and the tile then gets no callback.
  std::function<void(bool)> onRemoteAccessChanged;
  if (remoteAccessSwitchEnabled(state, toggling_)) {
    onRemoteAccessChanged = [this](bool enabled) { changeRemoteAccess(enabled); };
  }
  auto launchAtLogin = ui::make<HostLaunchAtLoginSetting>(HostLaunchAtLoginSettingProps{
      .state = state.launchAtLoginState,
      .updating = state.launchAtLoginUpdating,
      .onChanged = [controller](bool enabled) { spawn(controller->setLaunchAtLogin(enabled)); },
      .onReviewLoginItems = [controller] { spawn(controller->openLoginItemsSettings()); }});
  return ui::card(
      {.padding = ui::EdgeInsets::symmetric(0, 8),
       .child = ui::column(
           {.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
            .mainAxisSize = ui::MainAxisSize::min,
            .children = {ui::switchListTile({.key = ui::Key("remote-access-switch"),
                                             .title = "Remote access",
                                             .subtitle = remoteAccessSubtitle(state, controller->captureActive(),
                                                                              toggling_),
                                             .value = state.remoteAccessEnabled,
                                             .onChanged = std::move(onRemoteAccessChanged)}),
                         ui::divider(), std::move(launchAtLogin)}})});
}

void PreferencesCardState::changeRemoteAccess(bool enabled) {
  if (!enabled) {
    spawn(widget().controller->stopRemoteAccessFromThisMac());
    return;
  }
  // Drops a second switch-on that arrives before the rebuilt switch has lost its callback.
  if (toggling_) return;
  // Raised before the start is spawned. The other way round, a start that finished at once would
  // clear the flag first and leave it stuck at true.
  setState([this] { toggling_ = true; });
  spawn(turnOn(self(this)));
}

// The self parameter keeps this state object alive across the await, even if the screen goes away.
// The controller is copied out beforehand for the same reason.
Future<void> PreferencesCardState::turnOn(std::shared_ptr<PreferencesCardState> self) {
  std::shared_ptr<HostDashboardController> controller = self->widget().controller;
  // Held back so that success and failure both clear toggling_ before the error goes on to spawn.
  std::exception_ptr failure;
  try {
    co_await controller->startHosting();
  } catch (...) {
    failure = std::current_exception();
  }
  // A screen removed meanwhile is left alone.
  if (self->mounted()) self->setState([&self] { self->toggling_ = false; });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace orvane::host
