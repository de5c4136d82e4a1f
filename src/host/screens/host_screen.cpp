/*
 * Ties one controller to the life of the screen's state: initState creates it and spawns start,
 * lifecycle changes trigger its refreshes, and dispose stops observing before it disposes the
 * controller. start holds a shared_ptr to the state, so the state can outlive its screen while
 * initialisation is pending.
 */
#include "host/screens/host_screen.h"

#include "core/async/spawn.h"
#include "host/screens/host_dashboard.h"
#include "ui/view_root.h"

namespace orvane::host {

std::shared_ptr<ui::StateBase> HostScreen::createState() const { return std::make_shared<HostScreenState>(); }

void HostScreenState::initState() {
  root_ = &ui::ViewRoot::of(context());
  root_->addLifecycleObserver(this);
  controller_ = widget().services.createController(*widget().session);
  spawn(start(self(this)));
}

Future<void> HostScreenState::start(std::shared_ptr<HostScreenState> self) {
  std::shared_ptr<HostDashboardController> controller = self->controller_;
  // Read before the await, so a rebuild with another session during initialisation does not change
  // the decision.
  const bool resume = self->widget().session->device.remoteEnabled;
  co_await controller->initialize();
  // Removal during the await has already disposed the controller, so it must not be asked to
  // resume.
  if (!self->mounted() || !resume) co_return;
  co_await controller->resumeEnabledRemoteAccess();
}

void HostScreenState::didChangeAppLifecycleState(ui::AppLifecycleState state) {
  const auto& services = widget().services;
  services.recordAppEvent("lifecycle", ValueMap{{"state", std::string(ui::nameOf(state))}});
  if (state != ui::AppLifecycleState::resumed) {
    services.flushDiagnostics();
    return;
  }
  spawn(controller_->refreshNetworkPath());
  spawn(controller_->refreshLaunchAtLoginState());
  spawn(controller_->refreshAfterAppResume());
}

void HostScreenState::dispose() {
  root_->removeLifecycleObserver(this);
  controller_->dispose();
}

ui::WidgetPtr HostScreenState::build(ui::BuildContext&) { return ui::make<HostDashboard>(controller_); }

}  // namespace orvane::host
