// A sign-in form built as the account screens build theirs, for the
// accessibility tests: an e-mail field whose error line appears when the
// address is wrong, a "Continue with email" button, and a provider button
// named only by its label (its face hidden) that makes the form busy.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/change_notifier.h"
#include "ui/text_editing.h"
#include "ui/widget.h"

namespace orvane::shell::testing {

class SignInForm final : public ui::ChangeNotifier, public std::enable_shared_from_this<SignInForm> {
 public:
  inline static const std::string kEmailError = "Enter a valid email address.";

  static std::shared_ptr<SignInForm> create() { return std::shared_ptr<SignInForm>(new SignInForm()); }
  ui::WidgetPtr widget();

  // Whether the provider button was pressed (the buttons are disabled since).
  bool busy() const { return busy_; }
  const std::shared_ptr<ui::TextEditingController>& email() const { return email_; }

 private:
  SignInForm() = default;
  void submitEmail();

  std::shared_ptr<ui::TextEditingController> email_ = ui::TextEditingController::create();
  std::optional<std::string> emailError_;
  bool busy_ = false;
};

}  // namespace orvane::shell::testing
