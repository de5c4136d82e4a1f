// The dashboard's view of the real HostController: every reader and
// operation forwarded to it.
#pragma once

#include <memory>

#include "host/controller/host_controller.h"
#include "host/screens/host_dashboard_controller.h"

namespace orvane::host {

// `capture` is the capture controller the HostController was given.
std::shared_ptr<HostDashboardController> dashboardControllerFor(
    std::shared_ptr<HostController> controller, std::shared_ptr<session::DesktopCaptureController> capture);

}  // namespace orvane::host
