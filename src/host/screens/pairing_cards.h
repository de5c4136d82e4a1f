// The pairing area of the dashboard: the code to scan while a phone is
// expected, the approval of a phone that asked to pair, the paired phone.
#pragma once

#include <memory>

#include "host/screens/host_dashboard_controller.h"
#include "session/records/room_ticket.h"
#include "ui/widget.h"

namespace orvane::host {

// For the active room, first match wins: the code while the pending pairing
// waits for the phone, the approval while it waits for confirmation,
// "Pairing unavailable" without a confirmed pairing, else nothing.
ui::WidgetPtr pairingStatus(std::shared_ptr<HostDashboardController> controller, const session::RoomTicket& ticket);

ui::WidgetPtr pendingApprovalCard(std::shared_ptr<HostDashboardController> controller);

ui::WidgetPtr savedPairingCard(std::shared_ptr<HostDashboardController> controller);

}  // namespace orvane::host
