// The box of an alert dialog: title, content and a row of actions. Show it
// with Navigator::showDialog.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/widget.h"

namespace orvane::ui {

struct AlertDialogProps {
  Key key{};
  std::string title{};
  WidgetPtr content{};
  std::vector<WidgetPtr> actions{};
  // Width of the content; absent: the dialog is 280 to 560 points wide.
  std::optional<double> contentWidth{};
  // The content scrolls when the window is too short for it.
  bool scrollable = false;
};

class AlertDialog final : public StatelessWidget {
 public:
  explicit AlertDialog(AlertDialogProps props) : StatelessWidget(props.key), props_(std::move(props)) {}
  WidgetPtr build(BuildContext& context) const override;

 private:
  AlertDialogProps props_;
};

inline WidgetPtr alertDialog(AlertDialogProps props) { return make<AlertDialog>(std::move(props)); }

}  // namespace orvane::ui
