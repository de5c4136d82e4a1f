// The page of the host screen: the preferences card, then what is shared,
// the permissions, the Mac's safety state, the notices and errors, the
// connection quality and the pairing with the phone. Rebuilt at every change
// of the controller.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/screens/host_dashboard_controller.h"
#include "session/diagnostics/connection_diagnostics.h"
#include "ui/widget.h"

namespace orvane::host {

// The connection banner's sentence for a sample, none without a warning.
std::optional<std::string> connectionWarning(const session::ConnectionDiagnostics& sample);

class HostDashboard final : public ui::StatelessWidget {
 public:
  explicit HostDashboard(std::shared_ptr<HostDashboardController> controller, ui::Key key = {})
      : StatelessWidget(std::move(key)), controller(std::move(controller)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  std::shared_ptr<HostDashboardController> controller;
};

}  // namespace orvane::host
