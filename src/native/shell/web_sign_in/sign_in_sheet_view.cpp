/*
 * Puts the sign-in sheet up as a modal route and takes it down again, with a shared flag recording
 * whether the route has closed by itself.
 */
#include "native/shell/web_sign_in/sign_in_sheet_view.h"

#include "ui/widgets/button.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/text.h"

namespace orvane::shell {

ViewRootSignInSheet::~ViewRootSignInSheet() { dismiss(); }

void ViewRootSignInSheet::show(std::function<void()> onCancel) {
  dismiss();
  auto content = ui::alertDialog(
      {.title = kSignInSheetTitle,
       .content = ui::text(kSignInSheetText),
       .actions = {ui::textButton({.onPressed = std::move(onCancel), .label = "Cancel"})}});
  // The route's callback holds the flag rather than the view, so it may run after the view is
  // gone.
  auto closed = std::make_shared<bool>(false);
  closed_ = closed;
  route_ = &root_.pushModal(ui::RouteKind::dialog, std::move(content), false, {}, std::nullopt,
                            [closed](std::any*) { *closed = true; });
}

void ViewRootSignInSheet::dismiss() {
  if (route_ && closed_ && !*closed_) root_.closeRoute(*route_, nullptr);
  route_ = nullptr;
  closed_.reset();
}

}  // namespace orvane::shell
