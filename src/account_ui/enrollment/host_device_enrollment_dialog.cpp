/*
 * Shows the enrollment controller's state as dialog content and turns button presses into
 * controller calls. The state keeps no enrollment data of its own: the controller notifies, the
 * listener calls setState, and build reads everything from the controller again. The cancel
 * button, and the retry button while a cancellation is still owed, go through cancelAndClose,
 * which pops the dialog only when the controller agrees. Removing the dialog disposes the
 * controller, so one controller serves one showing.
 */
#include "account_ui/enrollment/host_device_enrollment_dialog.h"

#include "core/async/spawn.h"
#include "ui/navigator.h"
#include "ui/theme.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/text.h"

namespace orvane::account_ui {

namespace {

class HostDeviceEnrollmentDialogState final : public ui::State<HostDeviceEnrollmentDialog> {
 public:
  void initState() override {
    // The listener holds the state weakly, so the controller does not keep a closed dialog alive,
    // and the mounted check stops a late notification from rebuilding a removed one.
    std::weak_ptr<HostDeviceEnrollmentDialogState> weak = self(this);
    listener_ = widget().controller->addListener([weak] {
      auto s = weak.lock();
      if (s && s->mounted()) s->setState();
    });
    // Started after the listener is in place, so the first change that start() announces already
    // redraws the dialog.
    spawn(widget().controller->start());
  }

  void dispose() override {
    // The listener goes first, so that nothing dispose() changes on the controller can reach this
    // state while it is being removed.
    widget().controller->removeListener(listener_);
    widget().controller->dispose();
  }

  ui::WidgetPtr build(ui::BuildContext& context) override {
    const auto& theme = ui::Theme::of(context);
    const auto& controller = *widget().controller;
    std::weak_ptr<HostDeviceEnrollmentDialogState> weak = self(this);
    std::vector<ui::WidgetPtr> content{ui::text(
        "Open Orvane on your signed-in phone and choose Add Mac. Scan this code, then confirm this computer and your "
        "account.")};
    // Cancelling without a journal means the cancellation is finished and nothing is left to
    // repeat. Cancelling with a journal means the server still has to be told.
    const bool cancelledWithoutJournal = controller.cancelling() && !controller.journal();
    // An invitation wins over the other texts. snapshot() is dereferenced below without a check,
    // so the controller must hold a snapshot whenever it returns an invitation.
    if (const auto invitation = controller.invitation()) {
      // The ground is a fixed white instead of a theme colour, because a QR reader needs a light
      // border around the code in a dark theme too.
      content.push_back(ui::center(ui::container({.key = "device-enrollment-qr",
                                                  .padding = ui::EdgeInsets::all(12),
                                                  .decoration = {.color = ui::Color{0xFFFFFFFF}},
                                                  .width = 220,
                                                  .height = 220,
                                                  .child = widget().qrBuilder(invitation->uri())})));
      content.push_back(ui::text(controller.snapshot()->displayName, {.align = ui::TextAlign::center}));
      content.push_back(ui::text(
          "This code expires after five minutes. Remote Access stays off until you turn it on here.",
          {.align = ui::TextAlign::center}));
    } else if (controller.enrolled()) {
      content.push_back(
          ui::text("This computer has been added. Set up permissions, then turn on Remote Access when you are ready."));
    } else if (cancelledWithoutJournal) {
      content.push_back(ui::text("The previous setup was cancelled. You can create a new code."));
    } else if (controller.journal() && controller.journal()->phase == DeviceEnrollmentPhase::redeeming) {
      content.push_back(ui::text("Your phone approved this computer. Finishing setup…"));
    }
    // Outside the chain above, so progress and error also appear when none of its texts applies,
    // such as while the first create is still running.
    if (controller.busy()) content.push_back(ui::linearProgress());
    if (controller.error()) {
      content.push_back(
          ui::text(*controller.error(), {.style = theme.textTheme.bodyMedium.withColor(theme.colorScheme.error)}));
    }

    const auto cancel = [weak] {
      if (auto s = weak.lock()) spawn(cancelAndClose(s));
    };
    // An empty function while a cancellation is running keeps a second press from starting
    // another. After enrolling, the same handler serves as "Done", since cancel() then returns
    // true without cancelling anything.
    std::vector<ui::WidgetPtr> actions{
        ui::textButton({.key = "device-enrollment-cancel",
                        .onPressed = controller.cancelling() && controller.busy() ? std::function<void()>() : cancel,
                        .label = controller.enrolled() ? "Done" : "Cancel"})};
    // A failed start offers both buttons. A finished cancellation offers only "Create new code",
    // because there is no journal left to try again with.
    if (!controller.busy() && (controller.error() || cancelledWithoutJournal)) {
      if (!controller.cancelling() || controller.journal()) {
        actions.push_back(ui::textButton({.key = "device-enrollment-retry",
                                          .onPressed =
                                              [weak] {
                                                auto s = weak.lock();
                                                if (!s) return;
                                                // Once a cancellation is under way, trying again
                                                // means repeating the cancel, not starting the
                                                // enrollment.
                                                if (!s->widget().controller->cancelling()) {
                                                  spawn(s->widget().controller->start());
                                                } else {
                                                  spawn(cancelAndClose(s));
                                                }
                                              },
                                          .label = "Try again"}));
      }
      actions.push_back(ui::filledButton({.key = "device-enrollment-restart",
                                          .onPressed =
                                              [weak] {
                                                if (auto s = weak.lock()) spawn(s->widget().controller->restart());
                                              },
                                          .label = "Create new code"}));
    }
    return ui::alertDialog({.title = "Add this computer with your phone",
                            .content = ui::column({.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                                                   .mainAxisSize = ui::MainAxisSize::min,
                                                   .spacing = 12,
                                                   .children = std::move(content)}),
                            .actions = std::move(actions),
                            .contentWidth = 360,
                            .scrollable = true});
  }

 private:
  using Self = std::shared_ptr<HostDeviceEnrollmentDialogState>;

  // The shared pointer keeps the state alive during the wait, and mounted() is asked afterwards
  // because the dialog may be gone by then. On false the dialog stays open, so the user can still
  // read the error and try again.
  static Task<void> cancelAndClose(Self self) {
    const bool closed = co_await self->widget().controller->cancel();
    if (closed && self->mounted()) ui::Navigator::pop(self->context());
  }

  ui::ListenerId listener_ = 0;
};

// Drops the dialog's result: cancelAndClose pops without a value, so callers learn only that it
// has closed.
Task<void> untilClosed(Future<std::optional<bool>> shown) { co_await shown; }

}  // namespace

std::shared_ptr<ui::StateBase> HostDeviceEnrollmentDialog::createState() const {
  return std::make_shared<HostDeviceEnrollmentDialogState>();
}

Future<void> showHostDeviceEnrollmentDialog(ui::BuildContext& context,
                                            std::shared_ptr<HostDeviceEnrollmentController> controller,
                                            QrBuilder qrBuilder) {
  // Made once outside the builder, so a rebuild of the route returns the same widget with the same
  // controller.
  auto dialog = ui::make<HostDeviceEnrollmentDialog>(std::move(controller), std::move(qrBuilder));
  return untilClosed(ui::Navigator::showDialog<bool>(
      context, [dialog](ui::BuildContext&) { return dialog; }, {.barrierDismissible = false}));
}

}  // namespace orvane::account_ui
