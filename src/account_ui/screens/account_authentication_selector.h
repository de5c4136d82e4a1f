// The one screen element through which the user proves who they are: an
// e-mail one-time code, Apple or Google. It offers only the methods the
// authenticator can use now, runs one operation at a time, checks that the
// result is for its purpose (and the expected account) and hands it to its
// owner.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/worker_account_auth.h"
#include "core/async/timer.h"
#include "ui/focus.h"
#include "ui/state.h"
#include "ui/text_editing.h"

namespace orvane::account_ui {

struct AccountAuthenticationSelectorProps {
  std::shared_ptr<account::WorkerAccountAuth> auth;
  account::AccountAuthPurpose purpose = account::AccountAuthPurpose::signIn;
  std::optional<std::string> expectedSubject{};
  std::function<Future<void>(account::AccountAuthentication)> onAuthenticated;
  std::function<void(bool)> onBusyChanged{};
};

class AccountAuthenticationSelector final : public ui::StatefulWidget {
 public:
  explicit AccountAuthenticationSelector(AccountAuthenticationSelectorProps props, ui::Key key = {})
      : StatefulWidget(std::move(key)), props(std::move(props)) {}
  std::shared_ptr<ui::StateBase> createState() const override;
  AccountAuthenticationSelectorProps props;
};

// At most 254 UTF-16 units, no line break, and local@domain.tld with no
// white space or second "@".
bool looksLikeEmail(const std::string& text);

class AccountAuthenticationSelectorState final : public ui::State<AccountAuthenticationSelector> {
 public:
  void didUpdateWidget(const AccountAuthenticationSelector& old) override;
  void dispose() override;
  ui::WidgetPtr build(ui::BuildContext& context) override;

  bool busy() const { return busy_; }
  std::int64_t resendSeconds() const { return resendSeconds_; }

 private:
  using Self = std::shared_ptr<AccountAuthenticationSelectorState>;

  account::AccountAuthMethodSet availableMethods() const;
  void setBusy(bool value);
  void startCountdown(account::UtcMillis resendAt);
  std::int64_t wallClockRemainder(account::UtcMillis resendAt) const;
  void changeEmail(bool requestFocus);
  void validate(const account::AccountAuthentication& result) const;
  std::int64_t elapsedSince(TimePoint start) const;

  static Task<void> sendCode(Self self);
  static Task<void> verifyCode(Self self);
  static Task<void> authenticateWith(Self self, account::AccountAuthMethod method);

  ui::WidgetPtr emailStep(ui::BuildContext& context);
  ui::WidgetPtr codeStep(ui::BuildContext& context);

  std::shared_ptr<ui::TextEditingController> email_ = ui::TextEditingController::create();
  std::shared_ptr<ui::TextEditingController> code_ = ui::TextEditingController::create();
  std::shared_ptr<ui::FocusNode> emailFocus_ = ui::FocusNode::create();
  std::shared_ptr<ui::FocusNode> codeFocus_ = ui::FocusNode::create();
  std::optional<account::AccountEmailOtpChallenge> challenge_;
  Timer countdown_;
  std::int64_t resendSeconds_ = 0;
  bool busy_ = false;
  std::optional<std::string> emailError_;
  std::optional<std::string> error_;
};

}  // namespace orvane::account_ui
