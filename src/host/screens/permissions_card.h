// The two privacy permissions hosting needs, each with its request button.
#pragma once

#include <memory>

#include "host/screens/host_dashboard_controller.h"
#include "ui/widget.h"

namespace orvane::host {

// Below this card width the two rows stack.
inline constexpr double kPermissionsSideBySideWidth = 600;

ui::WidgetPtr permissionsCard(std::shared_ptr<HostDashboardController> controller);

}  // namespace orvane::host
