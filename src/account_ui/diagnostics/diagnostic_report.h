// The diagnostic report: a button and a dialog with which the user saves the
// cleaned export of the diagnostic log as one text file. Nothing leaves the
// computer unless the user picks where to save it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/async/future.h"
#include "platform/save_file/save_file_chooser.h"
#include "ui/element.h"
#include "ui/widget.h"

namespace orvane::account_ui {

struct DiagnosticReportServices {
  std::function<Future<std::optional<std::filesystem::path>>()> exportSnapshot;
  std::shared_ptr<platform::SaveFileChooser> chooser;
};

// The default log's export and the desktop portal's file chooser.
DiagnosticReportServices defaultDiagnosticReportServices();

// Gives the report dialogs below it other services (tests).
class DiagnosticReportScope final : public ui::ScopeWidget {
 public:
  DiagnosticReportScope(DiagnosticReportServices services, ui::WidgetPtr child)
      : ScopeWidget({}, std::move(child)), services_(std::move(services)) {}
  const DiagnosticReportServices& services() const { return services_; }
  bool updateShouldNotify(const ScopeWidget&) const override { return false; }

 private:
  DiagnosticReportServices services_;
};

// "Diagnostic report" with a document icon; opens the dialog.
ui::WidgetPtr diagnosticReportButton();

// Shows the dialog (a tap outside closes it); completes when it closes.
Future<void> showDiagnosticReportDialog(ui::BuildContext& context);

}  // namespace orvane::account_ui
