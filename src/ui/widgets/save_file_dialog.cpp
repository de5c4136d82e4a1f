/*
 * Asks for a file path in an alert dialog and delivers it through a future. The text lives in a
 * controller and the message for the field in error_, which is changed inside setState so that the
 * dialog is rebuilt. The Save button and submitting the field share one routine, which validates
 * the text and pops the dialog with it, while Cancel pops without a value.
 */
#include "ui/widgets/save_file_dialog.h"

#include "ui/navigator.h"
#include "ui/state.h"
#include "ui/text_editing.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/text_field.h"

namespace orvane::ui {

namespace {

class SaveFileDialog final : public StatefulWidget {
 public:
  explicit SaveFileDialog(SaveFileDialogOptions options) : options(std::move(options)) {}
  std::shared_ptr<StateBase> createState() const override;
  SaveFileDialogOptions options;
};

class SaveFileDialogState final : public State<SaveFileDialog> {
 public:
  // Created once per state rather than in build, so the typed text survives the rebuilds that
  // setState causes.
  void initState() override { path_ = TextEditingController::create(widget().options.initialPath); }
  WidgetPtr build(BuildContext&) override {
    // The callbacks hold the state weakly, so a call after the state is gone does nothing.
    std::weak_ptr<SaveFileDialogState> weak = self(this);
    const auto save = [weak] {
      if (auto s = weak.lock()) s->save();
    };
    return alertDialog(
        {.title = widget().options.title,
         .content = textField({.key = "save-file-path",
                               .controller = path_,
                               .label = "Save as",
                               .errorText = error_,
                               .filters = {filters::singleLine()},
                               .onChanged =
                                   [weak](const std::string&) {
                                     auto s = weak.lock();
                                     // Rebuilds only when a message is showing; further keystrokes
                                     // cost no setState here.
                                     if (s && !s->error_.empty()) s->setState([&s] { s->error_.clear(); });
                                   },
                               .onSubmitted = [save](const std::string&) { save(); },
                               .autofocus = true}),
         .actions = {textButton({.onPressed = [weak] {
                                   if (auto s = weak.lock()) Navigator::pop(s->context());
                                 },
                                 .label = "Cancel"}),
                     filledButton({.key = "save-file-save", .onPressed = save, .label = "Save"})},
         .contentWidth = 480});
  }

 private:
  void save() {
    const std::string path = path_->text();
    std::optional<std::string> refusal;
    // An empty path is refused before check is asked, so check never sees an empty string; without
    // a check, any other text is accepted.
    if (path.empty()) {
      refusal = "Enter where to save the file.";
    } else if (widget().options.check) {
      refusal = widget().options.check(path);
    }
    if (refusal) {
      setState([&] { error_ = *refusal; });
      return;
    }
    Navigator::pop(context(), path);
  }

  std::shared_ptr<TextEditingController> path_;
  std::string error_;
};

std::shared_ptr<StateBase> SaveFileDialog::createState() const { return std::make_shared<SaveFileDialogState>(); }

}  // namespace

Future<std::optional<std::string>> showSaveFileDialog(BuildContext& context, SaveFileDialogOptions options) {
  auto dialog = make<SaveFileDialog>(std::move(options));
  // The builder captures the shared pointer, so each call returns the same widget.
  return Navigator::showDialog<std::string>(context, [dialog](BuildContext&) { return dialog; });
}

}  // namespace orvane::ui
