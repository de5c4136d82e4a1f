// Places the authenticator and the applied authentication state above the
// signed-in subtree, for the account menu and its dialogs.
#pragma once

#include <memory>

#include "account/account_auth_state.h"
#include "account/worker_account_auth.h"
#include "ui/element.h"
#include "ui/widget.h"

namespace orvane::account_ui {

class AccountSessionScope final : public ui::ScopeWidget {
 public:
  AccountSessionScope(std::shared_ptr<account::WorkerAccountAuth> auth, account::AccountAuthState state,
                      ui::WidgetPtr child)
      : ScopeWidget({}, std::move(child)), auth_(std::move(auth)), state_(std::move(state)) {}
  const std::shared_ptr<account::WorkerAccountAuth>& auth() const { return auth_; }
  const account::AccountAuthState& state() const { return state_; }
  bool updateShouldNotify(const ScopeWidget& old) const override {
    const auto& previous = static_cast<const AccountSessionScope&>(old);
    return previous.auth_ != auth_ || !(previous.state_ == state_);
  }
  // The nearest scope, or null; the caller depends on it.
  static const AccountSessionScope* maybeOf(ui::BuildContext& context) {
    return context.dependOn<AccountSessionScope>();
  }

 private:
  std::shared_ptr<account::WorkerAccountAuth> auth_;
  account::AccountAuthState state_;
};

}  // namespace orvane::account_ui
