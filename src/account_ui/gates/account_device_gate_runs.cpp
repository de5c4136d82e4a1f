// The device gate's two durable runs: signing this installation out and
// deleting the account. Each step runs only when the saga stands at its
// phase and saves the next phase when it completes, so one call carries the
// saga from wherever it stands to the end, and a failure leaves it at the
// step that did not complete.
#include "account_api/account_api_exception.h"
#include "account_ui/diagnostics/account_diagnostics.h"
#include "account_ui/gates/account_device_gate.h"
#include "account_ui/gates/device_gate_screens.h"
#include "core/async/timer.h"

namespace orvane::account_ui {

using account::AccountAuthErrorCode;
using account::AccountAuthException;
using account::AccountAuthOperation;
using account_api::AccountApiException;
using SignOut = AccountSignOutSagaPhase;
using Deletion = AccountDeletionSagaPhase;

namespace {

// Gets at the code by rethrowing the stored exception. A null pointer is ruled out first, because
// rethrowing one is undefined; an exception of another type counts as false.
bool isDeviceIdentityChanged(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const AccountApiException& api) {
    return api.code() == "device_identity_changed";
  } catch (...) {
    return false;
  }
}

}  // namespace

// ---- saving and clearing ----

Task<void> AccountDeviceGateState::saveSignOutSaga(Self self, AccountSignOutSaga saga) {
  // The store comes first: when the save throws, signOutSaga_ keeps the earlier phase, so memory
  // never runs ahead of the stored record. The copy in memory is set even when the gate is off
  // screen, since a resumed run starts from it.
  co_await self->signOutStore().save(saga);
  self->signOutSaga_ = saga;
  if (self->mounted()) {
    self->setState([&self] {
      self->error_ = nullptr;
      self->provisioning_ = false;
    });
  }
}

Task<void> AccountDeviceGateState::clearSignOutSaga(Self self, std::string authSubject) {
  // If clearing the record throws, signOutSaga_ stays at its last phase and a resume repeats that
  // phase.
  co_await self->signOutStore().clear(authSubject);
  self->update([&self] {
    self->signOutSaga_.reset();
    self->signedOut_ = true;
    self->account_.reset();
    self->device_.reset();
    self->identity_.reset();
    self->error_ = nullptr;
    self->provisioning_ = false;
  });
}

// Keeps the order of saveSignOutSaga: store, then memory, then screen.
Task<void> AccountDeviceGateState::saveDeletionSaga(Self self, AccountDeletionSaga saga) {
  co_await self->deletionStore().save(saga);
  self->deletionSaga_ = saga;
  if (self->mounted()) {
    self->setState([&self] {
      self->error_ = nullptr;
      self->provisioning_ = false;
    });
  }
}

Task<void> AccountDeviceGateState::clearDeletionSaga(Self self, std::string authSubject) {
  co_await self->deletionStore().clear(authSubject);
  self->update([&self] {
    self->deletionSaga_.reset();
    self->accountDeleted_ = true;
    self->account_.reset();
    self->device_.reset();
    self->identity_.reset();
    self->error_ = nullptr;
    self->provisioning_ = false;
  });
}

// ---- sign-out ----

Task<void> AccountDeviceGateState::advanceAccountSignOut(Self self) {
  if (!self->signOutSaga_) throw StateError("No installation sign-out recovery state is available.");
  // The working copy moves ahead with advance(); each save then brings the store and signOutSaga_
  // level with it.
  AccountSignOutSaga saga = *self->signOutSaga_;
  // A copy: the widget can be replaced while the run waits.
  const AccountDeviceGateProps props = self->widget().props;
  // Returns whether anyone is signed in and throws when it is someone else. For a saga of "a":
  // user "a" gives true, no user gives false, user "b" throws.
  const auto requireSubject = [&self, &saga] {
    const auto user = self->signedInUser();
    if (user && user->uid != saga.authSubject) {
      throw AccountAuthException(AccountAuthErrorCode::userMismatch, AccountAuthOperation::signOut);
    }
    return user.has_value();
  };
  // Checked at every phase, not just before the revocation, so that a run resumed under another
  // account stops before it cleans up or rotates anything.
  const bool signedIn = requireSubject();
  // Separate ifs instead of else-ifs, because each block leaves saga at the phase the next one
  // tests. A saga loaded at installationRotationPending skips two blocks, rotates, then signs out.
  if (saga.phase == SignOut::serverRevocationPending) {
    if (!signedIn) {
      // Signed out meanwhile: the revocation cannot be signed without a
      // session, and the rotation below makes the old identity useless.
      recordAccountDiagnostic("auth-sign-out-revocation-skipped");
      saga = saga.advance(SignOut::localCleanupPending);
      co_await saveSignOutSaga(self, saga);
    } else {
      if (!self->provisioner_ || !self->identity_) {
        throw StateError("The signing-out installation identity is unavailable.");
      }
      // This pointer keeps the provisioner alive over the waits, and tells dropProvisioner which
      // one was used in case the gate holds another by then.
      const auto provisioner = self->provisioner_;
      co_await provisioner->signOutCurrentDevice(*self->identity_);
      // Reached only when the server call returned. If the save then fails, the stored phase is
      // still serverRevocationPending and a resume sends the revocation again.
      saga = saga.advance(SignOut::localCleanupPending);
      co_await saveSignOutSaga(self, saga);
      self->dropProvisioner(provisioner);
    }
  }
  if (saga.phase == SignOut::localCleanupPending) {
    // Can run a second time for the same account: when the cleanup succeeds but the save after it
    // fails, the phase has not moved.
    co_await props.onLocalCleanup(saga.accountId);
    saga = saga.advance(SignOut::installationRotationPending);
    co_await saveSignOutSaga(self, saga);
  }
  if (saga.phase == SignOut::installationRotationPending) {
    // Must come after the revocation, which is made with the old identity.
    co_await props.identityStore->rotate();
    saga = saga.advance(SignOut::identitySignOutPending);
    co_await saveSignOutSaga(self, saga);
  }
  if (saga.phase == SignOut::identitySignOutPending) {
    // Also when nobody is signed in any more: the state it publishes tells
    // the account gate that the recovery has ended.
    requireSubject();
    co_await props.auth->signOut();
    // The sign-out counts only when the auth state no longer has a user. Throwing here keeps the
    // record at identitySignOutPending, so a resume tries again.
    if (props.auth->currentState().user) throw StateError("Identity service did not confirm account sign-out.");
    co_await clearSignOutSaga(self, saga.authSubject);
  }
}

Future<void> AccountDeviceGateState::signOutCurrentInstallation() { return signOutCurrentInstallationRun(self(this)); }

Task<void> AccountDeviceGateState::signOutCurrentInstallationRun(Self self) {
  if (!self) throw StateError("The current installation is not provisioned.");
  // A call during another run completes normally without doing anything, so a completed future
  // alone does not prove that the installation was signed out.
  if (self->lifecycleBusy_) co_return;
  const auto user = self->signedInUser();
  if (!self->provisioner_ || !self->identity_ || !self->account_ || !user) {
    throw StateError("The current installation is not provisioned.");
  }
  // Set after the checks, whose throws would otherwise leave the gate busy for good, and with no
  // co_await since the test of the flag, so a second call cannot slip in between.
  self->lifecycleBusy_ = true;
  std::exception_ptr failure;
  try {
    // Saved before the server is asked, so an interruption during the request still leaves a
    // record to resume from.
    const AccountSignOutSaga saga{user->uid, self->account_->accountId, SignOut::serverRevocationPending,
                                  self->nowMs()};
    co_await saveSignOutSaga(self, saga);
    co_await advanceAccountSignOut(self);
  } catch (...) {
    failure = std::current_exception();
  }
  // Without a saga in memory the first save failed and nothing has been started, so the error goes
  // only to the caller and error_ stays as it was.
  if (failure && self->mounted() && self->signOutSaga_) self->setState([&] { self->error_ = failure; });
  self->update([&self] { self->lifecycleBusy_ = false; });
  if (failure) std::rethrow_exception(failure);
}

Future<void> AccountDeviceGateState::signOutAfterSetupFailure() { return signOutAfterSetupFailureRun(self(this)); }

// Unlike signOutCurrentInstallationRun, this puts a failure into error_ and does not rethrow it;
// the future completes normally either way.
Task<void> AccountDeviceGateState::signOutAfterSetupFailureRun(Self self) {
  if (self->lifecycleBusy_) co_return;
  // Leaves error_ alone, because the steps below read it to choose their path.
  self->update([&self] { self->lifecycleBusy_ = true; });
  std::exception_ptr failure;
  try {
    co_await signOutAfterSetupFailureSteps(self);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && self->mounted()) self->setState([&] { self->error_ = failure; });
  self->update([&self] { self->lifecycleBusy_ = false; });
}

// A changed device identity with a known account runs the saga from its local cleanup on. Any
// other setup failure only ends the auth session: no saga, no cleanup, no rotation.
Task<void> AccountDeviceGateState::signOutAfterSetupFailureSteps(Self self) {
  const auto user = self->signedInUser();
  if (isDeviceIdentityChanged(self->error_) && self->failedAccount_ && user) {
    // The server refuses this identity for the account: nothing to revoke
    // there, the local steps still must run.
    const AccountSignOutSaga saga{user->uid, self->failedAccount_->accountId, SignOut::localCleanupPending,
                                  self->nowMs()};
    co_await saveSignOutSaga(self, saga);
    co_await advanceAccountSignOut(self);
    co_return;
  }
  co_await self->widget().props.auth->signOut();
}

Future<void> AccountDeviceGateState::resumeAccountSignOutFromUi() { return resumeAccountSignOutRun(self(this)); }

Task<void> AccountDeviceGateState::resumeAccountSignOutRun(Self self) {
  if (self->lifecycleBusy_) co_return;
  self->lifecycleBusy_ = true;
  if (self->mounted()) self->setState([&self] { self->error_ = nullptr; });
  std::exception_ptr failure;
  try {
    // Only the revocation needs the identity and the provisioner, and only with a user signed in;
    // otherwise advanceAccountSignOut skips it or is already past it.
    if (self->signOutSaga_ && self->signOutSaga_->phase == SignOut::serverRevocationPending && self->signedInUser()) {
      co_await ensureRunResources(self);
    }
    co_await advanceAccountSignOut(self);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && self->mounted()) self->setState([&] { self->error_ = failure; });
  self->update([&self] { self->lifecycleBusy_ = false; });
}

Task<void> AccountDeviceGateState::ensureRunResources(Self self) {
  if (!self->identity_) {
    InstalledDeviceIdentity identity = co_await self->widget().props.identityStore->loadOrCreate();
    // Tested again because identity_ may have been filled during the wait; the value already there
    // wins.
    if (!self->identity_) self->identity_ = std::move(identity);
  }
  if (!self->provisioner_) self->provisioner_ = self->makeProvisioner();
}

// ---- deletion ----

Task<account_api::AccountDeletionStatus> AccountDeviceGateState::pollAccountDeletionStatus(Self self) {
  if (!self->provisioner_ || !self->identity_) throw StateError("The deleting installation identity is unavailable.");
  const auto provisioner = self->provisioner_;
  // Copied along with the provisioner and the delays, since the gate's members and its widget can
  // change during the waits.
  const InstalledDeviceIdentity identity = *self->identity_;
  const std::vector<Duration> delays = self->widget().props.deletionStatusPollDelays;
  std::optional<account_api::AccountDeletionStatus> last;
  for (const Duration wait : delays) {
    // Checked only when its turn comes: with delays of 0 and -1 one request is still made, and the
    // throw follows only if that one did not report completion.
    if (wait < Duration::zero()) throw StateError("Deletion-status poll delays must not be negative.");
    if (wait > Duration::zero()) co_await delay(wait);
    last = co_await provisioner->getAccountDeletionStatus(identity);
    // The saga reaches this phase only after the business deletion was confirmed, so an answer
    // that denies it contradicts the earlier one and is not polled further.
    if (!last->businessDeletionComplete) {
      throw account_api::invalidResponse("Business deletion regressed after it was confirmed");
    }
    if (last->identityDeletionStatus == account_api::IdentityDeletionStatus::complete) co_return *last;
  }
  // Only an empty list gets here without a status, because each pass either sets one or throws.
  if (!last) throw StateError("Deletion-status poll delays must not be empty.");
  co_return *last;
}

namespace {

bool isDeletionNotFound(const AccountApiException& error) {
  // Both must match: a 404 with another code remains an error for the callers.
  return error.status() == 404 && error.code() == "account_deletion_not_found";
}

}  // namespace

Task<void> AccountDeviceGateState::advanceAccountDeletion(
    Self self, std::optional<account::AccountDeletionAuthorization> authorization) {
  if (!self->deletionSaga_) throw StateError("No account-deletion recovery state is available.");
  AccountDeletionSaga saga = *self->deletionSaga_;
  // A copy: the widget can be replaced while the run waits.
  const AccountDeviceGateProps props = self->widget().props;
  // The authorization's accountId holds the auth subject, not the control server's account ID, so
  // it is compared with authSubject and not with saga.accountId.
  if (authorization && authorization->accountId != saga.authSubject) {
    throw AccountAuthException(AccountAuthErrorCode::userMismatch, AccountAuthOperation::authenticateWithProvider);
  }
  if (saga.phase == Deletion::serverDeletionPending) {
    // Only this phase needs a fresh authorization; a run resumed at a later one passes none.
    if (!authorization) {
      throw AccountAuthException(AccountAuthErrorCode::requiresRecentLogin,
                                 AccountAuthOperation::authenticateWithProvider);
    }
    if (!self->provisioner_ || !self->identity_) throw StateError("The deleting installation identity is unavailable.");
    const auto result = co_await self->provisioner_->deleteAccount(*self->identity_);
    // The saga's account ID is optional. When it is known the server must name the same account;
    // when it is not, the ID in the answer is taken over by the advance below.
    if (!result.deletionComplete || (saga.accountId && result.accountId != *saga.accountId)) {
      throw account_api::invalidResponse("Account deletion was not completed by the control server");
    }
    saga = saga.advance(Deletion::identityDeletionStatusPending, result.accountId);
    co_await saveDeletionSaga(self, saga);
    // With no identity deletion queued there is nothing to poll, so the saga moves on a second
    // time and the status block below is skipped.
    if (!result.identityDeletionQueued) {
      saga = saga.advance(Deletion::localCleanupPending);
      co_await saveDeletionSaga(self, saga);
    }
  }
  if (saga.phase == Deletion::identityDeletionStatusPending) {
    std::optional<account_api::AccountDeletionStatus> status;
    try {
      status = co_await pollAccountDeletionStatus(self);
    } catch (const AccountApiException& error) {
      // Not found leaves status empty, which passes the test below and lets the run go on to the
      // local cleanup.
      if (!isDeletionNotFound(error)) throw;
    }
    if (status && status->identityDeletionStatus != account_api::IdentityDeletionStatus::complete) {
      // The phase stays at identityDeletionStatusPending, so the next resume polls again.
      throw AccountDeletionStillPendingException();
    }
    saga = saga.advance(Deletion::localCleanupPending);
    co_await saveDeletionSaga(self, saga);
    self->dropProvisioner(self->provisioner_);
  }
  if (saga.phase == Deletion::localCleanupPending) {
    // Stops before the rotation, because the cleanup callback cannot be told which account to
    // clean up.
    if (!saga.accountId) throw StateError("The deleting account ID is unavailable.");
    co_await props.onLocalCleanup(*saga.accountId);
    saga = saga.advance(Deletion::installationRotationPending);
    co_await saveDeletionSaga(self, saga);
  }
  if (saga.phase == Deletion::installationRotationPending) {
    co_await props.identityStore->rotate();
    saga = saga.advance(Deletion::identitySignOutPending);
    co_await saveDeletionSaga(self, saga);
  }
  if (saga.phase == Deletion::identitySignOutPending) {
    const auto user = self->signedInUser();
    // Checked right before the sign-out, which would otherwise end the session of a different user
    // who signed in meanwhile.
    if (user && user->uid != saga.authSubject) {
      throw AccountAuthException(AccountAuthErrorCode::userMismatch, AccountAuthOperation::authenticateWithProvider);
    }
    co_await props.auth->signOut();
    if (props.auth->currentState().user) throw StateError("Identity service did not confirm account sign-out.");
    // A phase that the sign-out saga does not have: once the confirmation is saved, a failed clear
    // is resumed by clearing alone, without another sign-out.
    saga = saga.advance(Deletion::identitySignOutConfirmed);
    co_await saveDeletionSaga(self, saga);
  }
  if (saga.phase == Deletion::identitySignOutConfirmed) co_await clearDeletionSaga(self, saga.authSubject);
}

// Covers a run interrupted after the server deleted the account but before the answer was saved.
// True means the saga has moved to the status phase and needs no new authorization; false means
// the deletion still has to be requested.
Task<bool> AccountDeviceGateState::recoverAlreadyQueuedServerDeletion(Self self) {
  if (!self->deletionSaga_ || self->deletionSaga_->phase != Deletion::serverDeletionPending || !self->provisioner_ ||
      !self->identity_) {
    throw StateError("Server deletion recovery resources are unavailable.");
  }
  std::optional<account_api::AccountDeletionStatus> status;
  try {
    status = co_await self->provisioner_->getAccountDeletionStatus(*self->identity_);
  } catch (const AccountApiException& error) {
    if (!isDeletionNotFound(error)) throw;
  }
  if (!status || !status->businessDeletionComplete) co_return false;
  // This answer does not go through the queued check of advanceAccountDeletion; the status poll
  // that follows settles whether the identity deletion is done.
  const AccountDeletionSaga advanced = self->deletionSaga_->advance(Deletion::identityDeletionStatusPending);
  co_await saveDeletionSaga(self, advanced);
  co_return true;
}

Future<void> AccountDeviceGateState::deleteAccount(account::AccountDeletionAuthorization authorization) {
  return deleteAccountRun(self(this), std::move(authorization));
}

Task<void> AccountDeviceGateState::deleteAccountRun(Self self, account::AccountDeletionAuthorization authorization) {
  if (!self) throw StateError("The current account is not provisioned.");
  if (self->lifecycleBusy_) co_return;
  const auto user = self->signedInUser();
  if (!self->provisioner_ || !self->identity_ || !self->account_ || !user) {
    throw StateError("The current account is not provisioned.");
  }
  // Compared before the busy flag is set and the saga saved, so an authorization for another user
  // leaves no trace.
  if (authorization.accountId != user->uid) {
    throw AccountAuthException(AccountAuthErrorCode::userMismatch, AccountAuthOperation::authenticateWithProvider);
  }
  self->lifecycleBusy_ = true;
  std::exception_ptr failure;
  try {
    const AccountDeletionSaga saga{user->uid, self->account_->accountId, Deletion::serverDeletionPending,
                                   self->nowMs()};
    co_await saveDeletionSaga(self, saga);
    co_await advanceAccountDeletion(self, authorization);
  } catch (...) {
    failure = std::current_exception();
  }
  // As for the sign-out, error_ is set only once a saga is in memory; the caller gets the
  // exception in both cases.
  if (failure && self->mounted() && self->deletionSaga_) self->setState([&] { self->error_ = failure; });
  self->update([&self] { self->lifecycleBusy_ = false; });
  if (failure) std::rethrow_exception(failure);
}

Future<void> AccountDeviceGateState::deleteAccountAfterSetupFailure() {
  return deleteAccountAfterSetupFailureRun(self(this));
}

// Works in stages: confirm, clean up a changed identity, provision again, authorize, then delete
// through deleteAccount. Each wait may outlast the screen, hence the repeated mounted() tests.
Task<void> AccountDeviceGateState::deleteAccountAfterSetupFailureRun(Self self) {
  if (self->provisioning_ || self->lifecycleBusy_ || !self->mounted()) co_return;
  const bool confirmed = co_await confirmDeleteAfterSetupFailure(self->context());
  if (!confirmed || !self->mounted()) co_return;
  if (isDeviceIdentityChanged(self->error_) && self->failedAccount_) {
    self->update([&self] { self->lifecycleBusy_ = true; });
    std::exception_ptr failure;
    try {
      co_await cleanUpChangedIdentity(self, self->failedAccount_->accountId);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure && self->mounted()) self->setState([&] { self->error_ = failure; });
    // The flag must be down again before deleteAccount is called below, since that returns without
    // doing anything while a run is busy.
    self->update([&self] { self->lifecycleBusy_ = false; });
    if (failure || !self->mounted()) co_return;
  }
  // The deletion needs an account, an identity and a provisioner, which a failed setup may not
  // have left. After the rotation above, this attempt no longer uses the refused identity.
  co_await self->provision(true);
  const auto user = self->signedInUser();
  // Success is judged by what the gate now holds; if anything is missing, the deletion ends here
  // before the user is asked to re-authenticate.
  if (!self->mounted() || !self->account_ || !self->device_ || !self->identity_ || !self->provisioner_ || !user) {
    co_return;
  }
  // A copy: the widget can be replaced while the run waits.
  const AccountDeviceGateProps props = self->widget().props;
  const auto authorization = co_await props.authorizeDeletion(props.auth, self->context(), user->uid);
  if (!authorization || !self->mounted()) co_return;
  try {
    co_await self->deleteAccount(*authorization);
  } catch (...) {
    // Shown by the recovery screen when the deletion saga exists by now.
  }
}

// Runs without a saga, so nothing is recorded between the two steps. A failed cleanup leaves the
// identity unrotated.
Task<void> AccountDeviceGateState::cleanUpChangedIdentity(Self self, std::string accountId) {
  co_await self->widget().props.onLocalCleanup(accountId);
  co_await self->widget().props.identityStore->rotate();
}

Future<void> AccountDeviceGateState::resumeAccountDeletionFromUi() { return resumeAccountDeletionRun(self(this)); }

Task<void> AccountDeviceGateState::resumeAccountDeletionRun(Self self) {
  if (self->lifecycleBusy_) co_return;
  self->lifecycleBusy_ = true;
  if (self->mounted()) self->setState([&self] { self->error_ = nullptr; });
  std::exception_ptr failure;
  try {
    co_await resumeAccountDeletionSteps(self);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && self->mounted()) self->setState([&] { self->error_ = failure; });
  self->update([&self] { self->lifecycleBusy_ = false; });
}

Task<void> AccountDeviceGateState::resumeAccountDeletionSteps(Self self) {
  if (!self->deletionSaga_) throw StateError("No account-deletion recovery state is available.");
  const Deletion phase = self->deletionSaga_->phase;
  // The only two phases that talk to the server; the later ones work without identity and
  // provisioner.
  if (phase == Deletion::serverDeletionPending || phase == Deletion::identityDeletionStatusPending) {
    co_await ensureRunResources(self);
  }
  if (!self->mounted()) co_return;
  if (phase != Deletion::serverDeletionPending) {
    co_await advanceAccountDeletion(self, std::nullopt);
    co_return;
  }
  // The server is asked first, so the user need not re-authenticate for a deletion that has
  // already happened.
  if (co_await recoverAlreadyQueuedServerDeletion(self)) {
    co_await advanceAccountDeletion(self, std::nullopt);
    co_return;
  }
  if (!self->mounted()) co_return;
  // A copy: the widget can be replaced while the run waits.
  const AccountDeviceGateProps props = self->widget().props;
  const auto authorization =
      co_await props.authorizeDeletion(props.auth, self->context(), self->deletionSaga_->authSubject);
  // Cancelling keeps the saga at serverDeletionPending, and the deletion can be resumed later.
  if (!authorization) co_return;
  co_await advanceAccountDeletion(self, authorization);
}

}  // namespace orvane::account_ui
