/*
 * Lets the user save an export of the diagnostic log. The button opens a dialog whose share action
 * runs as one coroutine: make the export, ask for a destination, copy the file, then show the
 * result. The platform's chooser is asked first, and the app's own path dialog steps in when that
 * chooser gives neither a choice nor a dismissal. The dialog can disappear during any wait, so the
 * coroutine holds its state by shared pointer and checks that it is still mounted before touching
 * the screen. A busy flag keeps a second attempt from starting meanwhile.
 */
#include "account_ui/diagnostics/diagnostic_report.h"

#include <system_error>

#include "core/async/spawn.h"
#include "platform/save_file/portal_save_file_chooser.h"
#include "session/diagnostics/app_diagnostic_log.h"
#include "ui/navigator.h"
#include "ui/state.h"
#include "ui/theme.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/save_file_dialog.h"
#include "ui/widgets/text.h"

namespace orvane::account_ui {

namespace {

constexpr const char* kNoReport = "No report is available yet. Try again after using the app.";
constexpr const char* kFailed = "The report could not be prepared or shared. Please try again.";

class DiagnosticReportDialog final : public ui::StatefulWidget {
 public:
  explicit DiagnosticReportDialog(DiagnosticReportServices services) : services(std::move(services)) {}
  std::shared_ptr<ui::StateBase> createState() const override;
  DiagnosticReportServices services;
};

// Holds the busy flag and the last error. Both change inside setState, so the buttons and the
// message are rebuilt together.
class DiagnosticReportDialogState final : public ui::State<DiagnosticReportDialog> {
 public:
  ui::WidgetPtr build(ui::BuildContext& context) override {
    const auto& theme = ui::Theme::of(context);
    // The button callbacks hold the state weakly, so they do not keep a closed dialog alive; a
    // late press then does nothing.
    std::weak_ptr<DiagnosticReportDialogState> weak = self(this);
    std::vector<ui::WidgetPtr> content{
        ui::text("Save or share recent connection details to help investigate a problem."),
        ui::text("The report includes app information, connection timings and error categories. It excludes screen "
                 "contents, typed text, passwords and sign-in codes."),
        ui::text("Reports stay on this device unless you choose to share them."),
    };
    if (error_) {
      content.push_back(ui::text(*error_, {.style = theme.textTheme.bodyMedium.withColor(theme.colorScheme.error)}));
    }
    // While busy the button has no action and shows progress. Its key stays the same in both
    // forms, so it can be found either way.
    ui::WidgetPtr share =
        busy_ ? ui::filledButton({.key = "diagnostic-report-share",
                                  .label = "Preparing…",
                                  .leading = ui::sizedBox(16, 16, ui::circularProgress({.size = 16, .strokeWidth = 2}))})
              : ui::filledButton({.key = "diagnostic-report-share",
                                  .onPressed =
                                      [weak] {
                                        if (auto s = weak.lock()) spawn(save(s));
                                      },
                                  .label = "Save or share",
                                  .icon = ui::IconKind::share});
    return ui::alertDialog({.title = "Diagnostic report",
                            .content = ui::column({.crossAxisAlignment = ui::CrossAxisAlignment::start,
                                                   .mainAxisSize = ui::MainAxisSize::min,
                                                   .spacing = 12,
                                                   .children = std::move(content)}),
                            .actions = {ui::textButton({.onPressed = busy_ ? std::function<void()>()
                                                                           : [weak] {
                                                                               if (auto s = weak.lock()) {
                                                                                 ui::Navigator::pop(s->context());
                                                                               }
                                                                             },
                                                        .label = "Close"}),
                                        share},
                            .contentWidth = 400,
                            .scrollable = true});
  }

 private:
  using Self = std::shared_ptr<DiagnosticReportDialogState>;

  // Checks a typed path and returns the message to show, or none when it is acceptable. The
  // error_code overloads keep an unreadable path from throwing out of the dialog. A bare name such
  // as "report.log" has an empty parent and is refused as having no folder, unless a file of that
  // name is already found.
  static std::optional<std::string> refusalOf(const std::string& text) {
    const std::filesystem::path path(text);
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) return "A file with this name already exists.";
    const auto folder = path.parent_path();
    if (folder.empty() || !std::filesystem::is_directory(folder, ignored)) return "That folder does not exist.";
    return std::nullopt;
  }

  // Where the user wants the export; none when the dialog was dismissed.
  static Task<std::optional<std::filesystem::path>> destination(Self self, std::filesystem::path exported) {
    // A copy, so the chooser stays alive while its answer is awaited, even if the widget goes
    // away.
    const auto services = self->widget().services;
      platform::SaveFileRequest request{"Orvane diagnostic report", exported.filename().string(), "text/plain"};
    const platform::SaveFileChoice choice = co_await services.chooser->choose(std::move(request));
    // Comes before the mounted check on purpose of order: a place already chosen is honoured even
    // if the dialog closed meanwhile, since the copy needs no screen.
    if (choice.outcome == platform::SaveFileOutcome::chosen) co_return choice.path;
    // The fallback needs a live context to show its dialog, so a closed report dialog ends here
    // like a dismissal.
    if (choice.outcome == platform::SaveFileOutcome::dismissed || !self->mounted()) co_return std::nullopt;
    // Proposes the export's own file name in the downloads folder; the user can change it before
    // refusalOf judges it.
    const auto proposal = platform::userDownloadsDirectory() / exported.filename();
    ui::SaveFileDialogOptions options{
        .title = "Save diagnostic report", .initialPath = proposal.string(), .check = refusalOf};
    const auto typed = co_await ui::showSaveFileDialog(self->context(), std::move(options));
    if (!typed) co_return std::nullopt;
    co_return std::filesystem::path(*typed);
  }

  // Takes the state by value: the coroutine's own shared pointer keeps it alive across the waits,
  // though the button held it only weakly.
  static Task<void> save(Self self) {
    // A press can still arrive before the disabled button is built. There is no wait between this
    // check and setting the flag, so two attempts cannot both pass.
    if (self->busy_) co_return;
    self->setState([&] {
      self->busy_ = true;
      // Clears the message of the previous attempt, so a later dismissal leaves no old error on
      // screen.
      self->error_.reset();
    });
    std::optional<std::string> error;
    try {
      const auto exported = co_await self->widget().services.exportSnapshot();
      // Closed during the export: stop before any chooser opens.
      if (!self->mounted()) co_return;
      if (!exported) {
        error = kNoReport;
      } else {
        const auto target = co_await destination(self, *exported);
        // Overwriting applies to a path from the platform's chooser; the app's own dialog has
        // already refused existing files. A missing folder makes the copy throw, which ends in the
        // general failure message. No target means the user dismissed the choice, which is not an
        // error.
        if (target) std::filesystem::copy_file(*exported, *target, std::filesystem::copy_options::overwrite_existing);
      }
    } catch (...) {
      error = kFailed;
    }
    // The copy may be finished by now, but a removed dialog must not be rebuilt.
    if (!self->mounted()) co_return;
    self->setState([&] {
      if (error) self->error_ = error;
      self->busy_ = false;
    });
  }

  bool busy_ = false;
  std::optional<std::string> error_;
};

// Defined down here because the state class must be complete before it can be created.
std::shared_ptr<ui::StateBase> DiagnosticReportDialog::createState() const {
  return std::make_shared<DiagnosticReportDialogState>();
}

// Waits for the dialog's result and drops it, since callers only need to know that it closed.
Task<void> untilClosed(Future<std::optional<bool>> shown) { co_await shown; }

}  // namespace

DiagnosticReportServices defaultDiagnosticReportServices() {
  return {[] { return session::AppDiagnosticLog::instance().exportSnapshot(); },
          std::make_shared<platform::PortalSaveFileChooser>()};
}

Future<void> showDiagnosticReportDialog(ui::BuildContext& context) {
  // Services are looked up from the caller's context before the dialog is shown. Without a scope
  // above, the default log and portal chooser are used.
  const auto* scope = context.dependOn<DiagnosticReportScope>();
  auto dialog = ui::make<DiagnosticReportDialog>(scope ? scope->services() : defaultDiagnosticReportServices());
  // The widget is made once and captured, so building the route again returns the same dialog with
  // the same services.
  return untilClosed(ui::Navigator::showDialog<bool>(context, [dialog](ui::BuildContext&) { return dialog; }));
}

ui::WidgetPtr diagnosticReportButton() {
  // The builder supplies a context at the button's own place in the tree, so a
  // DiagnosticReportScope above the button is found.
  return ui::builder([](ui::BuildContext& context) {
    return ui::textButton({.key = "diagnostic-report-open",
                           .onPressed = [&context] { spawn(showDiagnosticReportDialog(context)); },
                           .label = "Diagnostic report",
                           .icon = ui::IconKind::description});
  });
}

}  // namespace orvane::account_ui
