/*
 * Turns the form's state into widgets and changes that state when its buttons are pressed.
 * Submitting checks the controller's text and sets or clears emailError_, while the provider
 * button sets busy_; both then notify listeners, so the builder runs again and reads the new
 * values. The callbacks are made afresh on each build, because busy_ decides whether they exist at
 * all.
 */
#include "native/shell/accessibility/testing/sign_in_form.h"

#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/surfaces.h"
#include "ui/widgets/tappable.h"
#include "ui/widgets/text.h"
#include "ui/widgets/text_field.h"

namespace orvane::shell::testing {

void SignInForm::submitEmail() {
  const std::string& text = email_->text();
  const auto at = text.find('@');
  // Cleared before the check, so a corrected address removes the error left by an earlier attempt.
  emailError_.reset();
  if (at == std::string::npos || text.find('.', at) == std::string::npos) emailError_ = kEmailError;
  notifyListeners();
}

ui::WidgetPtr SignInForm::widget() {
  std::shared_ptr<SignInForm> self = shared_from_this();
  return ui::listenableBuilder(self, [self](ui::BuildContext&) {
    // The builder holds the form strongly, but the button callbacks hold it weakly, so a press
    // that arrives after the form is gone does nothing.
    std::weak_ptr<SignInForm> weak = self;
    std::function<void()> submit;
    std::function<void()> provider;
    // When busy, both functions stay empty, which is what disables the two buttons.
    if (!self->busy_) {
      submit = [weak] {
        if (auto form = weak.lock()) form->submitEmail();
      };
      provider = [weak] {
        if (auto form = weak.lock()) {
          form->busy_ = true;
          form->notifyListeners();
        }
      };
    }
    auto face = ui::container({.decoration = {.radius = 8},
                               .width = 280,
                               .height = 44,
                               .child = ui::center(ui::text("G  Sign in with Google"))});
    return ui::column(
        {.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
         .mainAxisSize = ui::MainAxisSize::min,
         .spacing = 12,
         .children = {ui::textField({.key = "account-email-field",
                                     .controller = self->email_,
                                     .label = "Email",
                                     .hint = "name@example.com",
                                     .errorText = self->emailError_.value_or(""),
                                     .errorKey = "account-email-error",
                                     .prefixIcon = ui::IconKind::email,
                                     .onSubmitted = [submit](const std::string&) {
                                       // This wrapper is never empty itself, so it has to test
                                       // submit: calling an empty std::function throws.
                                       if (submit) submit();
                                     },
                                     .enabled = !self->busy_,
                                     .autofocus = true}),
                      ui::filledButton({.onPressed = submit, .label = "Continue with email"}),
                      ui::text("or"),
                      ui::tappable({.onTap = provider, .radius = 8, .semanticLabel = "Sign in with Google",
                                    .child = std::move(face)}),
                      self->busy_ ? ui::linearProgress() : nullptr}});
  });
}

}  // namespace orvane::shell::testing
