/*
 * Turns the login-item state and the updating flag into a switch tile, adding a button below it
 * when approval is needed. The widget keeps no state of its own: the switch position follows the
 * props, not the tap.
 */
#include "host/screens/launch_at_login_setting.h"

#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/switch.h"

namespace orvane::host {

namespace {

// The order decides: requiresApproval with updating true still reads "Approval required", although
// the switch is then disabled.
std::string subtitleOf(const HostLaunchAtLoginSettingProps& props) {
  if (props.state == HostLaunchAtLoginState::requiresApproval) return "Approval required";
  if (props.state == HostLaunchAtLoginState::unavailable) return "Unavailable";
  if (props.updating) return "Updating…";
  return {};
}

}  // namespace

ui::WidgetPtr HostLaunchAtLoginSetting::build(ui::BuildContext&) const {
  const bool needsApproval = props.state == HostLaunchAtLoginState::requiresApproval;
  const bool disabled = props.updating || props.state == HostLaunchAtLoginState::unavailable;
  // Stays empty while disabled, so the tile gets no handler to call.
  std::function<void(bool)> onChanged;
  if (!disabled) {
    if (needsApproval) {
      // The requested value is dropped, because flipping the switch either way leads to the
      // review. The callback is copied, so the handler does not depend on this widget staying
      // alive.
      onChanged = [review = props.onReviewLoginItems](bool) { review(); };
    } else {
      onChanged = props.onChanged;
    }
  }
  auto tile = ui::switchListTile({.key = ui::Key("launch-at-login-switch"),
                                  .title = "Launch Orvane at startup",
                                  .subtitle = subtitleOf(props),
                                  .value = props.state == HostLaunchAtLoginState::enabled,
                                  .onChanged = std::move(onChanged)});
  if (!needsApproval) return tile;
  return ui::column({.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                     .mainAxisSize = ui::MainAxisSize::min,
                     .children = {tile, ui::align(ui::Alignment::centerRight(),
                                                  ui::textButton({.onPressed = props.onReviewLoginItems,
                                                                  .label = "Review Startup Applications"}))}});
}

}  // namespace orvane::host
