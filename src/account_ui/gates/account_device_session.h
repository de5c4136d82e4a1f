// What the device gate hands to the host screen: this installation as
// registered with the account, and the device operations that act for it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "account/auth_vocabulary.h"
#include "account_api/account_models.h"
#include "account_ui/identity/installed_device_identity_store.h"
#include "ui/element.h"
#include "ui/widget.h"

namespace orvane::account_ui {

struct AccountDeviceSession {
  account_api::Account account;
  account_api::AccountDevice device;  // remoteEnabled: whether remote access is resumed
  InstalledDeviceIdentity identity;
  std::function<Future<std::vector<account_api::AccountDevice>>()> listDevices;
  std::function<Future<account_api::AccountDevice>(account_api::AccountDevice)> revokeOtherDevice;
  std::function<Future<std::string>(bool forceRefresh)> getAccessToken;
  std::function<Future<void>()> signOutCurrentInstallation;
  std::function<Future<void>(account::AccountDeletionAuthorization)> deleteAccount;
};

// Places the session above the host screen; dependants are rebuilt whenever
// it holds another session object, that is at every rebuild of the gate.
class AccountDeviceSessionScope final : public ui::ScopeWidget {
 public:
  AccountDeviceSessionScope(std::shared_ptr<const AccountDeviceSession> session, ui::WidgetPtr child)
      : ScopeWidget({}, std::move(child)), session_(std::move(session)) {}
  const std::shared_ptr<const AccountDeviceSession>& session() const { return session_; }
  bool updateShouldNotify(const ScopeWidget& old) const override {
    return static_cast<const AccountDeviceSessionScope&>(old).session_ != session_;
  }
  // The nearest session, or null; the caller depends on it.
  static std::shared_ptr<const AccountDeviceSession> maybeOf(ui::BuildContext& context) {
    const auto* scope = context.dependOn<AccountDeviceSessionScope>();
    return scope ? scope->session_ : nullptr;
  }

 private:
  std::shared_ptr<const AccountDeviceSession> session_;
};

}  // namespace orvane::account_ui
