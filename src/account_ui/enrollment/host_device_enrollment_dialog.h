// The dialog of adding this Mac with the phone: the QR code of the
// invitation, the progress and the errors. It starts the controller when
// shown and disposes it when closed; a click outside does not close it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "account_ui/enrollment/host_device_enrollment_controller.h"
#include "ui/state.h"

namespace orvane::account_ui {

using QrBuilder = std::function<ui::WidgetPtr(const std::string& uri)>;

class HostDeviceEnrollmentDialog final : public ui::StatefulWidget {
 public:
  HostDeviceEnrollmentDialog(std::shared_ptr<HostDeviceEnrollmentController> controller, QrBuilder qrBuilder)
      : controller(std::move(controller)), qrBuilder(std::move(qrBuilder)) {}
  std::shared_ptr<ui::StateBase> createState() const override;
  std::shared_ptr<HostDeviceEnrollmentController> controller;
  QrBuilder qrBuilder;
};

// Completes when the dialog has closed.
Future<void> showHostDeviceEnrollmentDialog(ui::BuildContext& context,
                                            std::shared_ptr<HostDeviceEnrollmentController> controller,
                                            QrBuilder qrBuilder);

}  // namespace orvane::account_ui
