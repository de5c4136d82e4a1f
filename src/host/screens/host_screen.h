// The working screen of one device session: owns the controller of that
// session, follows the application's lifecycle and shows the dashboard.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "account_ui/gates/account_device_session.h"
#include "core/async/future.h"
#include "core/value.h"
#include "host/screens/host_dashboard_controller.h"
#include "ui/lifecycle.h"
#include "ui/state.h"
#include "ui/widget.h"

namespace orvane::host {

struct HostScreenServices {
  // Creates the controller of a device session, once per screen.
  std::function<std::shared_ptr<HostDashboardController>(const account_ui::AccountDeviceSession&)> createController;
  // Records one event of the "app" scope; never throws.
  std::function<void(std::string_view event, const ValueMap& fields)> recordAppEvent;
  // Starts writing the diagnostic log; not awaited.
  std::function<void()> flushDiagnostics;
};

class HostScreen final : public ui::StatefulWidget {
 public:
  HostScreen(std::shared_ptr<const account_ui::AccountDeviceSession> session, HostScreenServices services,
             ui::Key key = {})
      : StatefulWidget(std::move(key)), session(std::move(session)), services(std::move(services)) {}
  std::shared_ptr<ui::StateBase> createState() const override;
  std::shared_ptr<const account_ui::AccountDeviceSession> session;
  HostScreenServices services;
};

class HostScreenState final : public ui::State<HostScreen>, public ui::LifecycleObserver {
 public:
  void initState() override;
  void dispose() override;
  ui::WidgetPtr build(ui::BuildContext& context) override;
  void didChangeAppLifecycleState(ui::AppLifecycleState state) override;

  const std::shared_ptr<HostDashboardController>& controller() const { return controller_; }

 private:
  static Future<void> start(std::shared_ptr<HostScreenState> self);

  std::shared_ptr<HostDashboardController> controller_;
  ui::ViewRoot* root_ = nullptr;
};

}  // namespace orvane::host
