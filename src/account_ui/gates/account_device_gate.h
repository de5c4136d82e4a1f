// The device gate: stands between the signed-in account and the host screen.
// It registers this installation with the account ("provisioning"), hands
// the host screen an AccountDeviceSession, resumes an interrupted sign-out
// or account deletion found in the saga stores, and runs both as durable
// sagas that save their next phase after every completed step.
//
// Every asynchronous step remembers the generation it started with; a later
// provisioning attempt or disposal makes earlier steps drop their screen
// updates. A lifecycle run goes on after the gate has left the screen (it
// still saves every phase) but skips its screen updates.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/worker_account_auth.h"
#include "account_api/account_models.h"
#include "account_ui/gates/account_device_session.h"
#include "account_ui/identity/account_device_provisioner.h"
#include "account_ui/prompts/reauthentication_dialogs.h"
#include "account_ui/sagas/account_saga_stores.h"
#include "core/async/timer.h"
#include "platform/account_support/preferences.h"
#include "ui/state.h"

namespace orvane::account_ui {

using AccessTokenFunction = std::function<Future<std::string>(bool forceRefresh)>;
// A provisioner over a new account API client for the origin; an
// ArgumentError for an origin that is not acceptable.
using ProvisionerFactory =
    std::function<std::shared_ptr<AccountDeviceProvisioner>(const std::string& origin, AccessTokenFunction)>;
// Asks the user to re-authenticate for deleting the account of the subject;
// none when cancelled.
using DeletionAuthorizer = std::function<Future<std::optional<account::AccountDeletionAuthorization>>(
    std::shared_ptr<account::WorkerAccountAuth>, ui::BuildContext&, std::string authSubject)>;

// Provisioners over the platform HTTP client.
ProvisionerFactory apiProvisionerFactory();

struct AccountDeviceGateProps {
  std::shared_ptr<account::WorkerAccountAuth> auth;
  std::string controlServer;
  account_api::AccountDeviceRole role = account_api::AccountDeviceRole::host;
  std::string platform = "macos";
  std::function<Future<std::string>()> displayNameProvider;
  std::function<ui::WidgetPtr(ui::BuildContext&, const AccountDeviceSession&)> builder;
  std::shared_ptr<InstalledDeviceIdentityStore> identityStore;
  std::function<Future<void>(std::string accountId)> onLocalCleanup;
  std::vector<Duration> deletionStatusPollDelays;
  // Where the lifecycle saga stores keep their records.
  std::shared_ptr<platform::Preferences> preferences;
  DeletionAuthorizer authorizeDeletion = showAccountDeletionAuthorizationDialog;
  ProvisionerFactory provisionerFactory = apiProvisionerFactory();
};

class AccountDeviceGate final : public ui::StatefulWidget {
 public:
  explicit AccountDeviceGate(AccountDeviceGateProps props, ui::Key key = {})
      : StatefulWidget(std::move(key)), props(std::move(props)) {}
  std::shared_ptr<ui::StateBase> createState() const override;
  AccountDeviceGateProps props;
};

// The user text of a provisioning failure.
std::string deviceSetupFailureMessage(const std::exception_ptr& error);

class AccountDeviceGateState final : public ui::State<AccountDeviceGate> {
 public:
  void initState() override;
  void didUpdateWidget(const AccountDeviceGate& old) override;
  void dispose() override;
  ui::WidgetPtr build(ui::BuildContext& context) override;

  // The provisioning decision; a transient failure is retried once after
  // one second when retryOnTransientFailure is set.
  Future<void> provision(bool retryOnTransientFailure = true);

  // Device management (the session's operations).
  Future<std::vector<account_api::AccountDevice>> listDevices();
  Future<account_api::AccountDevice> revokeOtherDevice(account_api::AccountDevice target);

  // The lifecycle runs' starters.
  Future<void> signOutCurrentInstallation();
  Future<void> signOutAfterSetupFailure();
  Future<void> resumeAccountSignOutFromUi();
  Future<void> deleteAccount(account::AccountDeletionAuthorization authorization);
  Future<void> deleteAccountAfterSetupFailure();
  Future<void> resumeAccountDeletionFromUi();

  // What the tests look at.
  bool lifecycleBusy() const { return lifecycleBusy_; }
  const std::optional<account_api::Account>& failedAccount() const { return failedAccount_; }
  bool hasProvisioner() const { return provisioner_ != nullptr; }

 private:
  using Self = std::shared_ptr<AccountDeviceGateState>;
  struct Attempt;

  bool onScreenAt(std::uint64_t generation) const { return mounted() && generation_ == generation; }
  std::shared_ptr<AccountDeviceProvisioner> makeProvisioner() const;
  void closeProvisioner();
  // Closes the provisioner and forgets it when it is still the gate's.
  void dropProvisioner(const std::shared_ptr<AccountDeviceProvisioner>& provisioner);
  void update(const std::function<void()>& change);
  std::optional<account::AccountUser> signedInUser() const;
  AccountSignOutSagaStore& signOutStore();
  AccountDeletionSagaStore& deletionStore();
  std::int64_t nowMs() const;

  // Provisioning (account_device_gate.cpp).
  static Task<void> provisionRun(Self self, bool retryOnTransientFailure);
  static Task<void> decide(Self self, std::shared_ptr<Attempt> attempt);
  static Task<void> resumeSignOutAtOnce(Self self, std::shared_ptr<Attempt> attempt, AccountSignOutSaga saga);
  static Task<void> handleProvisioningFailure(Self self, std::shared_ptr<Attempt> attempt, std::exception_ptr failure,
                                              bool retryOnTransientFailure);
  static Task<std::vector<account_api::AccountDevice>> listDevicesRun(Self self);
  static Task<account_api::AccountDevice> revokeRun(Self self, account_api::AccountDevice target);
  static Task<account_api::AccountDevice> revokeSteps(Self self, account_api::AccountDevice target);

  // Lifecycle runs (account_device_gate_runs.cpp).
  static Task<void> saveSignOutSaga(Self self, AccountSignOutSaga saga);
  static Task<void> clearSignOutSaga(Self self, std::string authSubject);
  static Task<void> saveDeletionSaga(Self self, AccountDeletionSaga saga);
  static Task<void> clearDeletionSaga(Self self, std::string authSubject);
  static Task<void> advanceAccountSignOut(Self self);
  static Task<void> advanceAccountDeletion(Self self, std::optional<account::AccountDeletionAuthorization> authorization);
  static Task<account_api::AccountDeletionStatus> pollAccountDeletionStatus(Self self);
  static Task<bool> recoverAlreadyQueuedServerDeletion(Self self);
  static Task<void> ensureRunResources(Self self);
  static Task<void> signOutCurrentInstallationRun(Self self);
  static Task<void> signOutAfterSetupFailureRun(Self self);
  static Task<void> signOutAfterSetupFailureSteps(Self self);
  static Task<void> resumeAccountSignOutRun(Self self);
  static Task<void> deleteAccountRun(Self self, account::AccountDeletionAuthorization authorization);
  static Task<void> deleteAccountAfterSetupFailureRun(Self self);
  static Task<void> cleanUpChangedIdentity(Self self, std::string accountId);
  static Task<void> resumeAccountDeletionRun(Self self);
  static Task<void> resumeAccountDeletionSteps(Self self);

  std::shared_ptr<AccountDeviceProvisioner> provisioner_;
  std::optional<account_api::Account> account_;
  std::optional<account_api::AccountDevice> device_;
  std::optional<InstalledDeviceIdentity> identity_;
  std::exception_ptr error_;
  bool provisioning_ = true;
  bool revoking_ = false;
  std::uint64_t generation_ = 0;
  Timer retryTimer_;
  bool lifecycleBusy_ = false;
  std::unique_ptr<AccountSignOutSagaStore> signOutStore_;
  std::unique_ptr<AccountDeletionSagaStore> deletionStore_;
  std::optional<AccountSignOutSaga> signOutSaga_;
  bool signedOut_ = false;
  std::optional<AccountDeletionSaga> deletionSaga_;
  bool accountDeleted_ = false;
  std::optional<account_api::Account> failedAccount_;
};

}  // namespace orvane::account_ui
