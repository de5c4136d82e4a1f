/*
 * Registers this installation with the signed-in account before the wrapped builder may run, then
 * hands the builder a session of callbacks for tokens, devices, sign-out and deletion. A run
 * starts in provision(), which raises generation_ and clears the old outcome. decide() then
 * finishes an interrupted sign-out or deletion first and registers the device only when neither is
 * pending. Failures go to handleProvisioningFailure, and build() picks the screen from the fields
 * these steps leave. Since a newer run or a disposal can overtake any wait, an attempt's results
 * are taken over only while onScreenAt accepts its generation.
 */
#include "account_ui/gates/account_device_gate.h"

#include <iostream>
#include <set>

#include "account_api/account_api_exception.h"
#include "account_ui/gates/device_gate_screens.h"
#include "account_ui/identity/registration_display_name.h"
#include "account_ui/screens/keyring_failure.h"
#include "core/async/spawn.h"

namespace orvane::account_ui {

using account_api::AccountApiException;
using account_api::AccountDevice;
using account_api::AccountDeviceTrustState;

ProvisionerFactory apiProvisionerFactory() {
  return [](const std::string& origin, AccessTokenFunction getAccessToken) -> std::shared_ptr<AccountDeviceProvisioner> {
    return std::make_shared<ApiAccountDeviceProvisioner>(
        account_api::AccountApiClient::create(origin, std::move(getAccessToken)));
  };
}

std::shared_ptr<ui::StateBase> AccountDeviceGate::createState() const {
  return std::make_shared<AccountDeviceGateState>();
}

// One provisioning decision: the generation it belongs to, the provisioner
// it created and the subject it decided for.
struct AccountDeviceGateState::Attempt {
  std::uint64_t generation = 0;
  // Stays with the attempt until the state takes it over, so a failing or overtaken run can close
  // its own provisioner without touching a newer one.
  std::shared_ptr<AccountDeviceProvisioner> provisioner;
  // Unset when the run failed before it knew its account. The handling of a removed device needs
  // it as the key of the sign-out record.
  std::optional<std::string> subject;
};

namespace {

// Finds the API error whether it was thrown directly or carried by a provisioning exception, and
// gives nullopt for other failures.
std::optional<AccountApiException> apiErrorOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AccountDeviceProvisioningException& refused) {
    return refused.error();
  } catch (const AccountApiException& error) {
    return error;
  } catch (...) {
    return std::nullopt;
  }
}

bool isTransient(const std::exception_ptr& failure, const std::optional<AccountApiException>& apiError) {
  if (apiError) {
    // A status decides alone, and the error kind is not looked at: 503 and 408 are worth a retry,
    // 404 and 429 are not. Without a status no answer was classified, so only timeouts and
    // transport failures count.
    if (apiError->status()) return *apiError->status() == 408 || *apiError->status() >= 500;
    return apiError->kind() == account_api::AccountApiErrorKind::timeout ||
           apiError->kind() == account_api::AccountApiErrorKind::transport;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const account::AccountAuthException& error) {
    // Failures outside the API count only if the sign-in layer itself calls them a network
    // failure.
    return error.isTransientNetworkFailure();
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string deviceSetupFailureMessage(const std::exception_ptr& error) {
  // Asked before the types below, so a keyring failure gets its own advice instead of a general
  // text chosen by the exception type.
  if (const auto keyring = keyringFailureIn(error)) return keyringFailureMessage(*keyring);
  try {
    std::rethrow_exception(error);
  } catch (const AccountApiException& api) {
    // A missing code becomes an empty string, matches none of the cases and ends at the general
    // connection text, as an unknown code does.
    const std::string code = api.code().value_or("");
    if (code == "device_identity_changed") {
      return "This installation is already linked to another account. Sign in with the original account, or remove it "
             "there before trying again.";
    }
    if (code == "device_revoked") {
      return "This installation was removed from your account. Finish signing out to clear its local account access "
             "safely.";
    }
    if (code == "email_verification_required") {
      return "Complete email verification on the secure sign-in page, then try again.";
    }
    if (code == "device_quota_exceeded") {
      return "This account has reached its device limit. Remove an old computer or phone from Devices on another "
             "signed-in device, then try again.";
    }
    if (code == "device_registration_rate_limited") {
      return "Too many device setup attempts were made recently. Wait before trying again.";
    }
    if (code == "account_disabled" || code == "account_deleting") {
      return "This account is not available. Contact support if you need help.";
    }
    return "We could not finish setting up this device. Check your connection and try again.";
  } catch (const ArgumentError&) {
    return "Account setup requires a secure control server.";
  } catch (const account::AccountAuthException&) {
    return "Your sign-in session could not be refreshed. Restart the app and try again.";
  } catch (...) {
    return "We could not finish setting up this device. Restart the app and try again.";
  }
}

// ---- life ----

void AccountDeviceGateState::initState() { spawn(provision()); }

void AccountDeviceGateState::didUpdateWidget(const AccountDeviceGate& old) {
  const auto& now = widget().props;
  // Only these three decide which account, installation or server is provisioned. A new builder or
  // another prop is simply used by the next build and does not throw away a working session.
  if (now.auth != old.props.auth || now.identityStore != old.props.identityStore ||
      now.controlServer != old.props.controlServer) {
    spawn(provision());
  }
}

void AccountDeviceGateState::dispose() {
  // Raised first, so runs still waiting find their generation outdated and close what they created
  // instead of storing it here.
  ++generation_;
  retryTimer_.cancel();
  closeProvisioner();
}

std::shared_ptr<AccountDeviceProvisioner> AccountDeviceGateState::makeProvisioner() const {
  const auto& props = widget().props;
  // Captures auth itself and not the state, so the provisioner can still fetch tokens after the
  // widget has been replaced.
  return props.provisionerFactory(props.controlServer, [auth = props.auth](bool forceRefresh) {
    return auth->getAccessToken(forceRefresh);
  });
}

void AccountDeviceGateState::closeProvisioner() {
  if (provisioner_) provisioner_->close();
  provisioner_.reset();
}

// Closes the given provisioner in any case, but clears the field only if it still holds that one,
// because a newer run may have put its own there.
void AccountDeviceGateState::dropProvisioner(const std::shared_ptr<AccountDeviceProvisioner>& provisioner) {
  if (!provisioner) return;
  provisioner->close();
  if (provisioner_ == provisioner) provisioner_.reset();
}

// setState needs a mounted widget. Applying the change directly otherwise makes sure a flag such
// as revoking_ is still reset after removal.
void AccountDeviceGateState::update(const std::function<void()>& change) {
  if (mounted()) {
    setState(change);
  } else {
    change();
  }
}

std::optional<account::AccountUser> AccountDeviceGateState::signedInUser() const {
  return widget().props.auth->currentState().user;
}

AccountSignOutSagaStore& AccountDeviceGateState::signOutStore() {
  // Created at first use and then reused.
  if (!signOutStore_) signOutStore_ = std::make_unique<PreferencesAccountSignOutSagaStore>(widget().props.preferences);
  return *signOutStore_;
}

AccountDeletionSagaStore& AccountDeviceGateState::deletionStore() {
  if (!deletionStore_) {
    deletionStore_ = std::make_unique<PreferencesAccountDeletionSagaStore>(widget().props.preferences);
  }
  return *deletionStore_;
}

std::int64_t AccountDeviceGateState::nowMs() const { return Loop::current().utcNowMicroseconds() / 1000; }

// ---- provisioning ----

Future<void> AccountDeviceGateState::provision(bool retryOnTransientFailure) {
  return provisionRun(self(this), retryOnTransientFailure);
}

Task<void> AccountDeviceGateState::provisionRun(Self self, bool retryOnTransientFailure) {
  // A retry that is still waiting would otherwise start a second run over this one.
  self->retryTimer_.cancel();
  auto attempt = std::make_shared<Attempt>();
  attempt->generation = ++self->generation_;
  // With the outcome fields empty, build() falls through to the progress screen, and no data of
  // the previous account stays visible during the run.
  self->update([&self] {
    self->provisioning_ = true;
    self->revoking_ = false;
    self->error_ = nullptr;
    self->account_.reset();
    self->device_.reset();
    self->identity_.reset();
    self->deletionSaga_.reset();
    self->accountDeleted_ = false;
    self->signOutSaga_.reset();
    self->signedOut_ = false;
    self->failedAccount_.reset();
  });
  self->closeProvisioner();
  // C++ does not allow co_await inside a catch block, so the exception is kept and handled after
  // it.
  std::exception_ptr failure;
  try {
    co_await decide(self, attempt);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_await handleProvisioningFailure(self, attempt, failure, retryOnTransientFailure);
}

Task<void> AccountDeviceGateState::decide(Self self, std::shared_ptr<Attempt> attempt) {
  // A copy: the widget can be replaced while the run waits.
  const AccountDeviceGateProps props = self->widget().props;
  const std::optional<account::AccountUser> user = self->signedInUser();
  const auto signOutMarker = co_await self->signOutStore().loadPending();
  const auto deletionMarker = co_await self->deletionStore().loadPending();
  // Signing out and deleting need different steps, and nothing here tells which came first, so
  // neither is run.
  if (signOutMarker && deletionMarker) throw StateError("Conflicting account lifecycle recovery markers are present.");
  // A signed-out installation may still hold an interrupted sign-out; it is
  // finished here (with its server step skipped) instead of locking the user
  // out on a screen without an action.
  if (signOutMarker && ((user && signOutMarker->authSubject != user->uid) || !signOutMarker->hasRecord)) {
    throw StateError("Pending installation sign-out does not match the current account.");
  }
  if (deletionMarker && ((user && deletionMarker->authSubject != user->uid) || !deletionMarker->hasRecord)) {
    throw StateError("Pending account deletion does not match the current account.");
  }
  if (!user && !deletionMarker && !signOutMarker) {
    throw StateError("Account device setup requires a signed-in user unless durable account deletion is already queued.");
  }
  // One of the three exists after the check above. The signed-in user comes first, and the markers
  // supply the subject when nobody is signed in.
  attempt->subject = user ? user->uid : deletionMarker ? deletionMarker->authSubject : signOutMarker->authSubject;

  if (user || signOutMarker) {
    const auto saga = co_await self->signOutStore().load(*attempt->subject);
    if (saga) {
      // A record found without its pending marker is saved again before it is acted on.
      if (!signOutMarker) co_await self->signOutStore().save(*saga);
      if (!user) {
        // Nothing can be run for a placeholder user until the user asks.
        if (self->onScreenAt(attempt->generation)) {
          self->setState([&self, &saga] {
            self->signOutSaga_ = saga;
            self->provisioning_ = false;
          });
        }
        co_return;
      }
      // With a user present the sign-out goes on without a button press, and no registration
      // follows in this run.
      co_await resumeSignOutAtOnce(self, attempt, *saga);
      co_return;
    }
  }
  // Reached only if the marker promised a record that load() did not find. Going on would register
  // a device that was being signed out.
  if (signOutMarker) throw StateError("Pending installation sign-out marker is missing.");

  const auto deletion = co_await self->deletionStore().load(*attempt->subject);
  if (deletion) {
    if (!deletionMarker) co_await self->deletionStore().save(*deletion);
    std::optional<InstalledDeviceIdentity> identity;
    // Only these two phases still have to talk to the server, so the others get neither identity
    // nor provisioner.
    if (deletion->phase == AccountDeletionSagaPhase::serverDeletionPending ||
        deletion->phase == AccountDeletionSagaPhase::identityDeletionStatusPending) {
      identity = co_await props.identityStore->loadOrCreate();
      attempt->provisioner = self->makeProvisioner();
    }
    if (self->onScreenAt(attempt->generation)) {
      self->setState([&self, &attempt, &identity, &deletion] {
        self->provisioner_ = attempt->provisioner;
        self->identity_ = identity;
        self->deletionSaga_ = deletion;
        self->provisioning_ = false;
      });
    } else if (attempt->provisioner) {
      // The state never took this provisioner over, so nobody else would close it.
      attempt->provisioner->close();
    }
    co_return;
  }
  if (deletionMarker) throw StateError("Pending account-deletion marker is missing.");
  // Without a user there was a marker, and both marker paths have returned or thrown by now. The
  // check states the rule for the code below: registering needs a signed-in user.
  if (!user) throw StateError("Account device setup requires a signed-in user.");

  // Identity and name are fetched before the provisioner is made, so a failure in either leaves
  // nothing open. A failure after that is closed by handleProvisioningFailure through the attempt.
  const InstalledDeviceIdentity identity = co_await props.identityStore->loadOrCreate();
  const std::string provided = co_await props.displayNameProvider();
  const std::string displayName = registrationDisplayName(provided);
  attempt->provisioner = self->makeProvisioner();
  const AccountDeviceProvisioning result =
      co_await attempt->provisioner->provision(displayName, identity, props.platform, props.role);
  if (!self->onScreenAt(attempt->generation)) {
    attempt->provisioner->close();
    co_return;
  }
  self->setState([&self, &attempt, &result, &identity] {
    self->provisioner_ = attempt->provisioner;
    self->account_ = result.account;
    self->device_ = result.device;
    self->identity_ = identity;
    self->failedAccount_.reset();
    self->provisioning_ = false;
  });
}

// Takes over a pending sign-out and drives it through advanceAccountSignOut. A failure before the
// state has taken over leaves this method and is handled as a provisioning failure. A later one is
// kept here as error_, next to the saga, so the recovery screen can show it.
Task<void> AccountDeviceGateState::resumeSignOutAtOnce(Self self, std::shared_ptr<Attempt> attempt,
                                                       AccountSignOutSaga saga) {
  std::optional<InstalledDeviceIdentity> identity;
  // Later phases have no revocation left to send, so they need no identity and no server access.
  if (saga.phase == AccountSignOutSagaPhase::serverRevocationPending) {
    identity = co_await self->widget().props.identityStore->loadOrCreate();
    attempt->provisioner = self->makeProvisioner();
  }
  if (!self->onScreenAt(attempt->generation)) {
    if (attempt->provisioner) attempt->provisioner->close();
    co_return;
  }
  self->setState([&] {
    self->provisioner_ = attempt->provisioner;
    self->identity_ = identity;
    self->signOutSaga_ = saga;
    self->provisioning_ = false;
    // Set together with the saga and before the first step, so device management refuses calls
    // while the sign-out runs.
    self->lifecycleBusy_ = true;
  });
  std::exception_ptr failure;
  try {
    co_await advanceAccountSignOut(self);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Closed even if the screen has moved on. The state's field is cleared only if it still holds
    // this provisioner.
    self->dropProvisioner(attempt->provisioner);
    if (self->onScreenAt(attempt->generation)) {
      self->setState([&] {
        self->error_ = failure;
        self->provisioning_ = false;
      });
    }
  }
  if (self->onScreenAt(attempt->generation)) {
    self->setState([&self] { self->lifecycleBusy_ = false; });
  } else {
    // The flag belongs to the state and not to the attempt, so an overtaken run has to clear it
    // too, or listing and removing devices would stay blocked.
    self->lifecycleBusy_ = false;
  }
}

// Sorts a failed run into three ends: a removed device becomes a sign-out, a passing fault gets
// one silent retry, and the rest is shown. The attempt's provisioner is closed on each of them.
Task<void> AccountDeviceGateState::handleProvisioningFailure(Self self, std::shared_ptr<Attempt> attempt,
                                                             std::exception_ptr failure,
                                                             bool retryOnTransientFailure) {
  const std::optional<AccountApiException> apiError = apiErrorOf(failure);
  std::optional<account_api::Account> refusedAccount;
  try {
    std::rethrow_exception(failure);
  } catch (const AccountDeviceProvisioningException& refused) {
    refusedAccount = refused.account();
  } catch (...) {
  }
  // The record needs both ids: the subject from the attempt and the account id that came with the
  // refusal. If either is missing, the refusal is shown like an ordinary failure.
  if (refusedAccount && apiError && apiError->code() == "device_revoked" && attempt->subject) {
    // This installation was removed from the account: sign it out durably,
    // starting after the server step the server has already done.
    const AccountSignOutSaga saga{*attempt->subject, refusedAccount->accountId,
                                  AccountSignOutSagaPhase::localCleanupPending, self->nowMs()};
    std::exception_ptr saveFailure;
    try {
      co_await self->signOutStore().save(saga);
    } catch (...) {
      saveFailure = std::current_exception();
    }
    if (attempt->provisioner) attempt->provisioner->close();
    if (!self->onScreenAt(attempt->generation)) co_return;
    self->setState([&] {
      // Without a saved record the sign-out would not survive a restart, so signOutSaga_ stays
      // empty and the setup failure screen appears, from which the user can try again. Once saved,
      // the recovery screen waits for the user.
      if (saveFailure) {
        self->error_ = saveFailure;
      } else {
        self->provisioner_.reset();
        self->identity_.reset();
        self->signOutSaga_ = saga;
        self->error_ = nullptr;
      }
      self->provisioning_ = false;
    });
    co_return;
  }
  if (attempt->provisioner) attempt->provisioner->close();
  if (!self->onScreenAt(attempt->generation)) co_return;
  // After the generation check, so an overtaken run writes nothing to the log.
  if (const auto keyring = keyringFailureIn(failure)) reportKeyringFailure(std::cerr, "device setup", *keyring);
  // provisioning_ stays true and error_ empty, so the progress screen remains during the wait. The
  // retry passes false: a 503 now and another 503 one second later ends on the failure screen
  // instead of looping.
  if (retryOnTransientFailure && isTransient(failure, apiError)) {
    std::weak_ptr<AccountDeviceGateState> weak = self;
    const std::uint64_t generation = attempt->generation;
    self->retryTimer_ = Timer::oneShot(std::chrono::seconds(1), [weak, generation] {
      auto state = weak.lock();
      if (!state) return;
      state->retryTimer_ = Timer();
      // If another run began during that second, the generation no longer fits and this retry is
      // dropped.
      if (state->onScreenAt(generation)) spawn(state->provision(false));
    });
    co_return;
  }
  self->setState([&] {
    self->failedAccount_ = refusedAccount;
    // Stores the unwrapped API error, because deviceSetupFailureMessage reads the code from that
    // type and would otherwise fall back to a general text.
    self->error_ = apiError ? std::make_exception_ptr(*apiError) : failure;
    self->provisioning_ = false;
  });
}

// ---- device management ----

Future<std::vector<AccountDevice>> AccountDeviceGateState::listDevices() { return listDevicesRun(self(this)); }

namespace {

// The list holds each device once, all trusted, and this installation
// exactly once as the provisioned device.
void requireTrustedList(const std::vector<AccountDevice>& devices, const std::string& installedId,
                        const std::string& provisionedId) {
  std::set<std::string> seen;
  for (const auto& device : devices) {
    // insert reports false for an id already seen, so a duplicate is refused with the same error
    // as an untrusted device.
    if (!seen.insert(device.deviceId).second || device.trustState != AccountDeviceTrustState::trusted) {
      throw StateError("The device list contains an untrusted entry.");
    }
  }
  const auto installed = std::count_if(devices.begin(), devices.end(),
                                       [&](const AccountDevice& d) { return d.deviceId == installedId; });
  // An empty list fails here as well, with a count of 0. Comparing the two ids catches a device
  // registered under another id than the stored identity.
  if (installed != 1 || installedId != provisionedId) throw StateError("The current installation is not trusted.");
}

}  // namespace

Task<std::vector<AccountDevice>> AccountDeviceGateState::listDevicesRun(Self self) {
  // A null self comes from session callbacks that outlive the gate and gets the same error as a
  // gate that is not ready. It has to be tested first, since the other conditions read through it.
  if (!self || !self->provisioner_ || !self->device_ || !self->identity_ || self->provisioning_ || self->lifecycleBusy_ ||
      self->revoking_) {
    throw StateError("Device management is unavailable.");
  }
  const std::uint64_t generation = self->generation_;
  const auto provisioner = self->provisioner_;
  const std::vector<AccountDevice> devices = co_await provisioner->listDevices();
  // The provisioner is compared as well as the generation, because it can be dropped without a new
  // run.
  if (!self->onScreenAt(generation) || self->provisioner_ != provisioner) {
    throw StateError("Device management changed while loading devices.");
  }
  requireTrustedList(devices, self->identity_->deviceId, self->device_->deviceId);
  co_return devices;
}

Future<AccountDevice> AccountDeviceGateState::revokeOtherDevice(AccountDevice target) {
  return revokeRun(self(this), std::move(target));
}

Task<AccountDevice> AccountDeviceGateState::revokeRun(Self self, AccountDevice target) {
  if (!self || !self->provisioner_ || !self->identity_ || !self->device_ || self->provisioning_ || self->lifecycleBusy_ ||
      self->revoking_) {
    throw StateError("Device management is unavailable.");
  }
  // Checked against both the stored and the registered id. Removing the own installation is a
  // sign-out, which has its own durable steps.
  if (target.deviceId == self->identity_->deviceId || target.deviceId == self->device_->deviceId) {
    throw StateError("The current installation cannot revoke itself.");
  }
  // Set before the first wait, so a second removal or a listing that starts meanwhile is refused.
  self->revoking_ = true;
  std::exception_ptr failure;
  std::optional<AccountDevice> revoked;
  try {
    revoked = co_await revokeSteps(self, target);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Cleared before rethrowing, so one failed removal does not block later ones.
    self->revoking_ = false;
    std::rethrow_exception(failure);
  }
  self->update([&self] { self->revoking_ = false; });
  co_return *revoked;
}

Task<AccountDevice> AccountDeviceGateState::revokeSteps(Self self, AccountDevice target) {
  const std::uint64_t generation = self->generation_;
  const auto provisioner = self->provisioner_;
  const auto identity = *self->identity_;
  // Loads the list again, so the decision rests on what the server says now and not on the entry
  // the caller has been showing.
  const std::vector<AccountDevice> devices = co_await provisioner->listDevices();
  if (!self->onScreenAt(generation) || self->provisioner_ != provisioner) {
    throw StateError("Device management changed while removing a device.");
  }
  requireTrustedList(devices, identity.deviceId, self->device_->deviceId);
  std::optional<AccountDevice> entry;
  int matches = 0;
  for (const auto& device : devices) {
    if (device.deviceId == target.deviceId) {
      ++matches;
      entry = device;
    }
  }
  // The match count is tested first, because entry is empty when the target was not found. A
  // device removed elsewhere in the meantime ends here, before any revocation is sent.
  if (matches != 1 || entry->trustState != AccountDeviceTrustState::trusted) {
    throw StateError("The selected device is not currently trusted.");
  }
  const AccountDevice answer = co_await provisioner->revokeDevice(identity, *entry);
  // The server has already answered at this point, so this error does not mean that the device is
  // still there.
  if (!self->onScreenAt(generation) || self->provisioner_ != provisioner) {
    throw StateError("Device management changed while removing a device.");
  }
  // Success needs all three: the same device, marked revoked, with remote access off.
  if (answer.deviceId != entry->deviceId || answer.trustState != AccountDeviceTrustState::revoked ||
      answer.remoteEnabled) {
    throw StateError("The server did not confirm device removal.");
  }
  co_return answer;
}

// ---- build ----

ui::WidgetPtr AccountDeviceGateState::build(ui::BuildContext& context) {
  auto state = self(this);
  std::weak_ptr<AccountDeviceGateState> weak = state;
  // Pending sign-out and deletion come before the session, so an account that is being left cannot
  // be used meanwhile, whatever the other fields hold.
  if (signOutSaga_) {
    return signOutRecoveryScreen(error_, lifecycleBusy_, [weak] {
      if (auto s = weak.lock()) spawn(s->resumeAccountSignOutFromUi());
    });
  }
  if (deletionSaga_) {
    return deletionRecoveryScreen(deletionSaga_->phase, error_, lifecycleBusy_, [weak] {
      if (auto s = weak.lock()) spawn(s->resumeAccountDeletionFromUi());
    });
  }
  if (!provisioning_ && !error_ && account_ && device_ && identity_) {
    // The callbacks hold the state weakly, because the session is handed to code that may keep it
    // longer than the gate.
    auto session = std::make_shared<AccountDeviceSession>(AccountDeviceSession{
        *account_, *device_, *identity_,
        [weak] {
          if (auto s = weak.lock()) return s->listDevices();
          // Passing null lets the run produce its usual "unavailable" error as a failed future, so
          // callers meet one kind of failure.
          return Future<std::vector<AccountDevice>>(listDevicesRun(nullptr));
        },
        [weak](AccountDevice target) {
          if (auto s = weak.lock()) return s->revokeOtherDevice(std::move(target));
          return Future<AccountDevice>(revokeRun(nullptr, std::move(target)));
        },
        [auth = widget().props.auth](bool forceRefresh) { return auth->getAccessToken(forceRefresh); },
        [weak] {
          if (auto s = weak.lock()) return s->signOutCurrentInstallation();
          return Future<void>(signOutCurrentInstallationRun(nullptr));
        },
        [weak](account::AccountDeletionAuthorization authorization) {
          if (auto s = weak.lock()) return s->deleteAccount(std::move(authorization));
          return Future<void>(deleteAccountRun(nullptr, std::move(authorization)));
        }});
    // The builder runs before the scope exists and with the gate's own context, so it gets the
    // session as an argument, while widgets below can find it through the scope.
    return make<AccountDeviceSessionScope>(session, widget().props.builder(context, *session));
  }
  if (signedOut_) return closingScreen("Signed out securely.");
  if (accountDeleted_) return closingScreen("Account deleted securely.");
  // Neither result nor error means that a run is in progress or a retry is waiting.
  if (!error_) return progressScreen();
  return setupFailureScreen(
      deviceSetupFailureMessage(error_), provisioning_ || lifecycleBusy_,
      [weak] {
        // A run the user asks for gets its own silent retry again.
        if (auto s = weak.lock()) spawn(s->provision(true));
      },
      [weak] {
        if (auto s = weak.lock()) spawn(s->signOutAfterSetupFailure());
      },
      [weak] {
        if (auto s = weak.lock()) spawn(s->deleteAccountAfterSetupFailure());
      });
}

}  // namespace orvane::account_ui
