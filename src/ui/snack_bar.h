// Brief messages at the bottom of the window, shown one at a time in the
// order they were asked for, each for its duration.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "core/async/timer.h"
#include "ui/widget.h"

namespace orvane::ui {

class ViewRoot;

struct SnackBar {
  std::string text{};
  Duration duration = std::chrono::seconds(4);
  Key key{};
};

class SnackBarQueue {
 public:
  explicit SnackBarQueue(ViewRoot& root) : root_(root) {}

  void show(SnackBar snackBar);
  // Ends the one on screen early; the next follows.
  void hideCurrent();
  // Ends the one on screen and drops those waiting.
  void clear();
  const std::optional<SnackBar>& current() const { return current_; }
  std::size_t waiting() const { return queue_.size(); }

 private:
  void showNext();

  ViewRoot& root_;
  std::deque<SnackBar> queue_;
  std::optional<SnackBar> current_;
  Timer timer_;
};

// Shows a snack bar in the window that holds context.
void showSnackBar(BuildContext& context, SnackBar snackBar);

}  // namespace orvane::ui
