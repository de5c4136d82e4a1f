// A dialog of our own that asks where to save a file, for desktops without
// a file chooser of their own: one path field prefilled with a proposal,
// "Cancel" and "Save". Enter saves; the check may refuse a path with a
// message shown under the field.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "ui/widget.h"

namespace orvane::ui {

struct SaveFileDialogOptions {
  std::string title{};
  std::string initialPath{};
  // The message to show for a path that cannot be used, or none.
  std::function<std::optional<std::string>(const std::string& path)> check{};
};

// The chosen path, or none when the dialog was cancelled or dismissed.
Future<std::optional<std::string>> showSaveFileDialog(BuildContext& context, SaveFileDialogOptions options);

}  // namespace orvane::ui
