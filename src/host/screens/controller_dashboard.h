// The dashboard's view of the real HostController.
//
// The hosting operations (start, resume, restart) and the pairing ones
// (approval, rejection, forgetting, the pairing link and label, the active
// room) grow on the controller with the hosting lifecycle; each is forwarded
// as soon as the controller offers it. Until then a start or a pairing step
// fails with a StateError the dashboard passes on, and the readers show no
// room and no link.
#pragma once

#include <memory>

#include "host/controller/host_controller.h"
#include "host/screens/host_dashboard_controller.h"

namespace orvane::host {

// `capture` is the capture controller the HostController was given.
std::shared_ptr<HostDashboardController> dashboardControllerFor(
    std::shared_ptr<HostController> controller, std::shared_ptr<session::DesktopCaptureController> capture);

}  // namespace orvane::host
