/*
 * Queues messages and shows one at a time: current_ marks the one on screen, and its timer ends in
 * hideCurrent, which starts the next. Calling hideCurrent early cancels that timer, so it cannot
 * cut the following message short.
 */
#include "ui/snack_bar.h"

#include "ui/element.h"
#include "ui/view_root.h"
#include "ui/widgets/snack_bar_view.h"

namespace orvane::ui {

void SnackBarQueue::show(SnackBar snackBar) {
  queue_.push_back(std::move(snackBar));
  if (!current_) showNext();
}

void SnackBarQueue::hideCurrent() {
  if (!current_) return;
  timer_.cancel();
  current_.reset();
  root_.hideSnackLayer();
  showNext();
}

void SnackBarQueue::clear() {
  // Emptied first, because hideCurrent would otherwise show the next waiting message.
  queue_.clear();
  hideCurrent();
}

void SnackBarQueue::showNext() {
  if (queue_.empty()) return;
  current_ = std::move(queue_.front());
  queue_.pop_front();
  root_.showSnackLayer(make<SnackBarView>(current_->text, current_->key));
  timer_ = Timer::oneShot(current_->duration, [this] { hideCurrent(); });
}

void showSnackBar(BuildContext& context, SnackBar snackBar) {
  context.root().snackBars().show(std::move(snackBar));
}

}  // namespace orvane::ui
