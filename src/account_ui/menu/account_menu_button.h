// The account menu in the host dashboard's title bar: the signed-in user,
// the diagnostic report and, once this installation is registered, Devices,
// "Delete account" and "Sign out". Shows nothing without a signed-in user.
#pragma once

#include "ui/state.h"

namespace orvane::account_ui {

class AccountMenuButton final : public ui::StatefulWidget {
 public:
  explicit AccountMenuButton(ui::Key key = {}) : StatefulWidget(std::move(key)) {}
  std::shared_ptr<ui::StateBase> createState() const override;
};

}  // namespace orvane::account_ui
