// The card at the top of the dashboard: the remote-access switch with its
// status line, then the login-item switch.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "host/screens/host_dashboard_controller.h"
#include "ui/state.h"
#include "ui/widget.h"

namespace orvane::host {

// Whether the switch may be changed: off whenever it is on; on only when
// nothing stands in the way of starting.
bool remoteAccessSwitchEnabled(const HostControllerState& state, bool toggling);
// The status line under the switch, first match wins; none when empty.
std::string remoteAccessSubtitle(const HostControllerState& state, bool captureActive, bool toggling);

class PreferencesCard final : public ui::StatefulWidget {
 public:
  explicit PreferencesCard(std::shared_ptr<HostDashboardController> controller, ui::Key key = {})
      : StatefulWidget(std::move(key)), controller(std::move(controller)) {}
  std::shared_ptr<ui::StateBase> createState() const override;
  std::shared_ptr<HostDashboardController> controller;
};

class PreferencesCardState final : public ui::State<PreferencesCard> {
 public:
  ui::WidgetPtr build(ui::BuildContext& context) override;
  bool toggling() const { return toggling_; }

 private:
  void changeRemoteAccess(bool enabled);
  static Future<void> turnOn(std::shared_ptr<PreferencesCardState> self);

  // A switch-on is in progress.
  bool toggling_ = false;
};

}  // namespace orvane::host
