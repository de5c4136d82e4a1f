/*
 * Turns the authenticator's start-up, its state changes and the stored lifecycle markers into one
 * screen. Initialisation subscribes to the authenticator and hands its current state to
 * handleAuthState, which stores it and spawns a reconciliation. That reads both saga stores and
 * writes its outcome to the fields from which build picks a screen. Two generation counters guard
 * the asynchronous work: each run takes a number when it starts and drops its result if the
 * counter has moved on since. Whatever makes running work stale must therefore raise the matching
 * counter as well as cancel the timers.
 */
#include "account_ui/gates/account_gate.h"

#include <iostream>

#include "account_ui/diagnostics/account_diagnostics.h"
#include "account_ui/diagnostics/diagnostic_report.h"
#include "account_ui/gates/account_session_scope.h"
#include "account_ui/gates/device_gate_screens.h"
#include "account_ui/screens/account_authentication_selector.h"
#include "account_ui/screens/keyring_failure.h"
#include "core/async/spawn.h"
#include "ui/theme.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"
#include "ui/widgets/icon.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/surfaces.h"
#include "ui/widgets/text.h"

namespace orvane::account_ui {

using account::AccountAuthState;
using SignOut = AccountSignOutSagaPhase;
using Deletion = AccountDeletionSagaPhase;

namespace {

// The pause between two reads of the markers while a signed-out deletion is still completing; see
// retrySoon.
constexpr auto kReconcileRetry = std::chrono::milliseconds(250);

}  // namespace

// Until the gate is initialised, previous.user is ignored, so only a termination error can make
// this true. Afterwards losing the user is enough, with or without an error.
bool endsAuthSession(const AccountAuthState& previous, const AccountAuthState& next, bool initialized) {
  if (next.user) return false;
  if (initialized && previous.user) return true;
  const auto& error = next.terminationError;
  // Errors are compared with isSameError and not by code or text, so a repeated state carrying the
  // same error is not recorded twice, while a second expiry is.
  return error && (!initialized || !previous.terminationError || !error->isSameError(*previous.terminationError));
}

// What one reconciliation found.
struct AccountGateState::Found {
  // At most one of the two subjects is set, because reconcileSteps throws when both markers are
  // present. If both stay empty, no recovery is due and the normal screens apply.
  std::optional<std::string> deletionSubject;
  std::optional<std::string> signOutSubject;
  // Set only for a signed-out deletion that has reached the identity sign-out; it makes reconcile
  // schedule another look.
  bool retrySoon = false;
};

std::shared_ptr<ui::StateBase> AccountGate::createState() const { return std::make_shared<AccountGateState>(); }

void AccountGateState::initState() { initializeAuth(true); }

void AccountGateState::didUpdateWidget(const AccountGate& old) {
  if (old.props.auth != widget().props.auth) resetForNewAuthenticator();
}

// Coroutines still suspended hold a shared pointer to this state and may resume after it has left
// the tree. Raising both counters makes them return without calling setState; the cancels stop the
// timers and the stream.
void AccountGateState::dispose() {
  ++initGeneration_;
  ++reconcileGeneration_;
  retryTimer_.cancel();
  reconcileTimer_.cancel();
  subscription_.cancel();
}

// Drops everything learnt from the old authenticator, including authState_, which retryInitialize
// keeps. With initialized_ false and no error, build shows progress until the new authenticator
// has reported and been reconciled.
void AccountGateState::resetForNewAuthenticator() {
  ++initGeneration_;
  ++reconcileGeneration_;
  retryTimer_.cancel();
  reconcileTimer_.cancel();
  subscription_.cancel();
  setState([this] {
    authState_ = AccountAuthState{};
    initError_ = nullptr;
    initialized_ = false;
    reconciling_ = true;
    lifecycleError_ = nullptr;
    deletionRecoverySubject_.reset();
    signOutRecoverySubject_.reset();
  });
  initializeAuth(true);
}

// Built on first use and then kept, so later reconciliations read through the same store object.
AccountSignOutSagaStore& AccountGateState::signOutStore() {
  if (!signOutStore_) signOutStore_ = std::make_unique<PreferencesAccountSignOutSagaStore>(widget().props.preferences);
  return *signOutStore_;
}

AccountDeletionSagaStore& AccountGateState::deletionStore() {
  if (!deletionStore_) {
    deletionStore_ = std::make_unique<PreferencesAccountDeletionSagaStore>(widget().props.preferences);
  }
  return *deletionStore_;
}

// ---- initialisation ----

void AccountGateState::initializeAuth(bool retryOnTransientFailure) {
  spawn(initializeRun(self(this), retryOnTransientFailure));
}

// Everything inside the try block counts as initialisation, so an exception from subscribing or
// from applying the first state ends up on the same failure path as one from initialize().
Task<void> AccountGateState::initializeRun(Self self, bool retryOnTransientFailure) {
  const std::uint64_t generation = ++self->initGeneration_;
  const TimePoint start = Loop::current().now();
  const auto elapsed = [start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Loop::current().now() - start).count();
  };
  recordAccountDiagnostic("auth-initialize-start");
  // A copy of the pointer, so that this run stays with the authenticator it started on even if the
  // widget is replaced during the wait.
  const auto auth = self->widget().props.auth;
  std::exception_ptr failure;
  try {
    co_await auth->initialize();
    // This has to come before the subscription is assigned, or an outdated run would overwrite the
    // subscription of the newer one.
    if (!self->current(generation)) co_return;
    recordAccountDiagnostic("auth-initialize-complete", {.elapsedMs = elapsed()});
    std::weak_ptr<AccountGateState> weak = self;
    // The callbacks hold a weak pointer because the state owns the subscription; a strong one
    // would form a cycle. The generation check discards events meant for an earlier run.
    self->subscription_ = auth->authStateChanges().listen(
        [weak, generation](const AccountAuthState& state) {
          auto s = weak.lock();
          if (s && s->current(generation)) s->handleAuthState(state);
        },
        [weak, generation](std::exception_ptr error) {
          auto s = weak.lock();
          if (!s || !s->current(generation)) return;
          recordAccountDiagnostic("auth-stream-failed", {.error = accountAuthErrorOf(error)});
          // Only the error is set. Build tests it ahead of the other screens, so it covers
          // whatever is showing, and the next state to arrive clears it again in handleAuthState.
          s->setState([&] { s->initError_ = error; });
        });
    // Applies the state the authenticator already has, so that the gate can leave the progress
    // screen without waiting for a change event.
    self->handleAuthState(auth->currentState());
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !self->current(generation)) co_return;
  const auto authError = accountAuthErrorOf(failure);
  recordAccountDiagnostic("auth-initialize-failed", {.error = authError, .elapsedMs = elapsed()});
  // One automatic retry: the first run passes true, and its transient failure starts a one-second
  // timer whose run passes false, so a second failure falls through to the error screen. Until
  // then initError_ stays null and build keeps showing progress.
  if (retryOnTransientFailure && authError && authError->isTransientNetworkFailure()) {
    std::weak_ptr<AccountGateState> weak = self;
    self->retryTimer_ = Timer::oneShot(std::chrono::seconds(1), [weak, generation] {
      auto s = weak.lock();
      if (!s) return;
      s->retryTimer_ = Timer();
      if (s->current(generation)) s->initializeAuth(false);
    });
    co_return;
  }
  // Reached only when no automatic retry follows, so a failure that is about to be retried is not
  // reported here.
  if (const auto keyring = keyringFailureIn(failure)) reportKeyringFailure(std::cerr, "start-up", *keyring);
  self->setState([&] {
    self->initError_ = failure;
    self->initialized_ = true;
    self->reconciling_ = false;
  });
}

// Starts over after "Try again", with the automatic retry available once more. An earlier
// reconciliation is invalidated here; initializeRun takes its own new initialisation number.
void AccountGateState::retryInitialize() {
  retryTimer_.cancel();
  subscription_.cancel();
  ++reconcileGeneration_;
  reconcileTimer_.cancel();
  setState([this] {
    initError_ = nullptr;
    initialized_ = false;
    reconciling_ = true;
    lifecycleError_ = nullptr;
    deletionRecoverySubject_.reset();
    signOutRecoverySubject_.reset();
  });
  initializeAuth(true);
}

void AccountGateState::handleAuthState(const AccountAuthState& state) {
  if (!mounted()) return;
  const AccountAuthState previous = authState_;
  if (endsAuthSession(previous, state, initialized_)) {
    recordAccountDiagnostic("auth-session-ended", {.error = state.terminationError});
  }
  // A new state for the user already on screen, with nothing pending or failed, is reconciled in
  // the background. For example, user-1 followed by user-1 keeps its subtree, while user-1
  // followed by user-2 shows progress until the markers have been checked.
  const bool sameUser = initialized_ && !reconciling_ && !initError_ && !lifecycleError_ && state.user &&
                        previous.user && state.user->uid == previous.user->uid;
  reconcileTimer_.cancel();
  // A deletion on screen survives both its own user's states and the loss of the user, because
  // signing the identity out is one of its steps. Showing progress at that point would take the
  // running deletion off the screen.
  const bool deletionStays = deletionRecoverySubject_ && (!state.user || state.user->uid == *deletionRecoverySubject_);
  const bool signOutStays = signOutRecoverySubject_ && !state.user;
  setState([&] {
    authState_ = state;
    initError_ = nullptr;
    initialized_ = true;
    reconciling_ = deletionStays || signOutStays ? false : !sameUser;
    lifecycleError_ = nullptr;
    if (!deletionStays) deletionRecoverySubject_.reset();
    const std::optional<std::string> uid = state.user ? std::optional(state.user->uid) : std::nullopt;
    // In effect only the sign-in of a different user clears the subject: with no user signOutStays
    // holds it, and with the same user the two values are equal.
    if (signOutRecoverySubject_ != uid && !signOutStays) signOutRecoverySubject_.reset();
  });
  // Runs even when the screen stays as it is, since the stored markers may have changed since the
  // last look.
  spawn(reconcile(self(this), state));
}

// ---- reconciliation ----

Task<void> AccountGateState::reconcile(Self self, AccountAuthState state) {
  // The newest reconciliation wins. An older one may still be waiting on the stores, and its
  // answer would belong to an outdated authentication state.
  const std::uint64_t generation = ++self->reconcileGeneration_;
  self->reconcileTimer_.cancel();
  auto found = std::make_shared<Found>();
  std::exception_ptr failure;
  try {
    co_await reconcileSteps(self, state, found);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self->mounted() || self->reconcileGeneration_ != generation) co_return;
  // Any exception counts, whether from a store or from a contradiction found in the markers. The
  // gate then shows the recovery block and offers no sign-in; the next authentication state clears
  // the error and reconciles again.
  if (failure) {
    recordAccountDiagnostic("auth-lifecycle-recovery-failed", {.error = accountAuthErrorOf(failure)});
    self->setState([&] {
      self->reconciling_ = false;
      self->lifecycleError_ = failure;
      self->deletionRecoverySubject_.reset();
      self->signOutRecoverySubject_.reset();
    });
    co_return;
  }
  self->setState([&] {
    self->reconciling_ = false;
    self->lifecycleError_ = nullptr;
    // Empty results are written too, which is how a recovery screen goes away once its marker is
    // gone.
    self->deletionRecoverySubject_ = found->deletionSubject;
    self->signOutRecoverySubject_ = found->signOutSubject;
  });
  if (!found->retrySoon) co_return;
  std::weak_ptr<AccountGateState> weak = self;
  // Each pass that still finds retrySoon schedules the next, so this polls until the deletion
  // marker reaches its confirmed phase and is cleared. reconciling_ is left alone, so the recovery
  // screen stays up meanwhile.
  self->reconcileTimer_ = Timer::oneShot(kReconcileRetry, [weak] {
    auto s = weak.lock();
    if (!s || !s->mounted() || s->authState_.user) return;
    if (s->deletionRecoverySubject_ || s->signOutRecoverySubject_) spawn(reconcile(s, s->authState_));
  });
}

// Compares the markers with the identity and reports through found without touching the gate's
// fields, so that reconcile can discard an outdated answer as a whole.
Task<void> AccountGateState::reconcileSteps(Self self, AccountAuthState state, std::shared_ptr<Found> found) {
  const auto signOut = co_await self->signOutStore().loadPending();
  const auto deletion = co_await self->deletionStore().loadPending();
  // Thrown before either marker is cleared, so both records survive for a later attempt.
  if (signOut && deletion) throw StateError("Conflicting account lifecycle recovery markers are present.");
  if (signOut) {
    if (!state.user) {
      // Only the identity sign-out was left, and having no user means that it is done. The marker
      // is cleared and the entry screen follows.
      if (signOut->phase == SignOut::identitySignOutPending) {
        co_await self->signOutStore().clear(signOut->authSubject);
      } else {
        // An interrupted sign-out of a signed-out installation: its device
        // gate offers to finish the local steps and waits for the user. Its
        // last step signs the identity out, and the state that publishes
        // brings the entry back.
        if (!signOut->hasRecord) throw StateError("A signed-out account has unfinished installation cleanup.");
        found->signOutSubject = signOut->authSubject;
      }
    } else {
      // A marker may only be resumed for the identity it names, and only with its record. If
      // user-2 is signed in over a marker of user-1, this throws and the recovery block shows.
      if (signOut->authSubject != state.user->uid || !signOut->hasRecord) {
        throw StateError("Sign-out recovery does not match the current identity.");
      }
      found->signOutSubject = signOut->authSubject;
    }
  }
  if (deletion) {
    if (!state.user) {
      if (deletion->phase == Deletion::identitySignOutConfirmed) {
        co_await self->deletionStore().clear(deletion->authSubject);
      } else {
        if (!deletion->hasRecord) throw StateError("A signed-out account has unfinished account deletion.");
        found->deletionSubject = deletion->authSubject;
        // The comparison relies on the declaration order of the phases. From the identity sign-out
        // onwards the marker can advance without the gate being told, hence the polling; earlier
        // phases are not polled.
        found->retrySoon = deletion->phase >= Deletion::identitySignOutPending;
      }
    } else {
      if (deletion->authSubject != state.user->uid || !deletion->hasRecord) {
        throw StateError("Account-deletion recovery does not match the current identity.");
      }
      found->deletionSubject = deletion->authSubject;
    }
  }
}

// ---- screens ----

namespace {

// Builds the device gate for a subject nobody is signed in as. Only uid is filled in; the other
// fields keep their defaults, so the builder must not count on them.
ui::WidgetPtr placeholderFor(const std::string& subject,
                             const std::function<ui::WidgetPtr(ui::BuildContext&, const account::AccountUser&)>& build,
                             ui::BuildContext& context) {
  account::AccountUser placeholder;
  placeholder.uid = subject;
  return build(context, placeholder);
}

}  // namespace

ui::WidgetPtr AccountGateState::signedInSubtree(ui::BuildContext& context, const std::string& key,
                                               const account::AccountUser& user) {
  return ui::keyedSubtree(
      key, ui::make<AccountSessionScope>(widget().props.auth, authState_, widget().props.deviceGateBuilder(context, user)));
}

ui::WidgetPtr AccountGateState::entryScreen(ui::BuildContext& context) {
  const auto& theme = ui::Theme::of(context);
  const auto& props = widget().props;
  // Only an expired session changes the subtitle; after any other termination error the ordinary
  // one is shown.
  const bool expired = authState_.terminationError &&
                       authState_.terminationError->code() == account::AccountAuthErrorCode::sessionExpired;
  // The selector's callback has nothing to do, because the gate leaves this screen when a new
  // state reaches handleAuthState.
  std::vector<ui::WidgetPtr> children{
      ui::icon(ui::IconKind::cropFrame, {.size = 40}),
      ui::text(props.title, {.style = theme.textTheme.headlineSmall.withWeight(ui::FontWeight::bold),
                             .align = ui::TextAlign::center}),
      ui::text(expired ? "Sign in again to securely reconnect your devices." : props.subtitle,
               {.align = ui::TextAlign::center}),
      ui::make<AccountAuthenticationSelector>(AccountAuthenticationSelectorProps{
          .auth = props.auth,
          .purpose = account::AccountAuthPurpose::signIn,
          .onAuthenticated = [](account::AccountAuthentication) { return makeReadyFuture(); }}),
  };
  if (props.entryFooterBuilder) children.push_back(props.entryFooterBuilder(context));
  children.push_back(diagnosticReportButton());
  return ui::center(ui::maxWidth(
      440, ui::card({.padding = ui::EdgeInsets::all(24),
                     .child = ui::column({.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                                          .mainAxisSize = ui::MainAxisSize::min,
                                          .spacing = 16,
                                          .children = std::move(children)})})));
}

// The order of the tests is the priority of the screens: progress, start-up error, recovery block,
// deletion, signed-in user, interrupted sign-out, entry.
ui::WidgetPtr AccountGateState::build(ui::BuildContext& context) {
  const auto& theme = ui::Theme::of(context);
  if ((!initialized_ || reconciling_) && !initError_) return progressScreen();
  if (initError_) {
    std::weak_ptr<AccountGateState> weak = self(this);
    // A restore that could not reach the keyring says so, as sign-in does:
    // the account service itself may be fine.
    const auto keyring = keyringFailureIn(initError_);
    return ui::center(ui::maxWidth(
        440, ui::column({.mainAxisSize = ui::MainAxisSize::min,
                         .spacing = 16,
                         .children = {ui::icon(keyring ? ui::IconKind::lock : ui::IconKind::cloudOff, {.size = 48}),
                                      ui::text(keyring ? "Keyring unavailable" : "Account service unavailable",
                                               {.style = theme.textTheme.titleLarge}),
                                      ui::text(keyring ? keyringFailureMessage(*keyring)
                                                       : "Check your connection, then try again.",
                                               {.align = ui::TextAlign::center}),
                                      ui::filledButton({.key = "account-initialize-retry",
                                                        .onPressed =
                                                            [weak] {
                                                              if (auto s = weak.lock()) s->retryInitialize();
                                                            },
                                                        .label = "Try again",
                                                        .icon = ui::IconKind::refresh}),
                                      diagnosticReportButton()}})));
  }
  // Comes before the marker branches, so that neither a recovery nor a sign-in is offered while
  // the markers cannot be trusted.
  if (lifecycleError_) {
    return ui::center(ui::maxWidth(
        440, ui::column({.mainAxisSize = ui::MainAxisSize::min,
                         .spacing = 16,
                         .children = {ui::icon(ui::IconKind::phoneLock, {.size = 48}),
                                      ui::text("Account recovery needs attention", {.style = theme.textTheme.titleLarge}),
                                      ui::text("This installation has unfinished account cleanup. Restart the app and "
                                               "try again before signing in.",
                                               {.align = ui::TextAlign::center})}})));
  }
  const auto& user = authState_.user;
  const auto& build = widget().props.deviceGateBuilder;
  // Tested before the user, so that a signed-in user with a pending deletion gets the deletion's
  // subtree. The key is the same with and without a user, which lets that subtree carry on when
  // the identity is signed out halfway.
  if (deletionRecoverySubject_) {
    const std::string key = "account-deletion:" + *deletionRecoverySubject_;
    if (user) return signedInSubtree(context, key, *user);
    return ui::keyedSubtree(key, ui::make<AccountSessionScope>(widget().props.auth, authState_,
                                                               placeholderFor(*deletionRecoverySubject_, build, context)));
  }
  // The sign-out key also serves a user with no marker. For user-1 it is "account-sign-out:user-1"
  // before, during and after an interrupted sign-out, so a sign-out started inside the subtree
  // does not change its key.
  if (user) return signedInSubtree(context, "account-sign-out:" + signOutRecoverySubject_.value_or(user->uid), *user);
  if (signOutRecoverySubject_) {
    return ui::keyedSubtree("account-sign-out:" + *signOutRecoverySubject_,
                            ui::make<AccountSessionScope>(widget().props.auth, authState_,
                                                          placeholderFor(*signOutRecoverySubject_, build, context)));
  }
  return entryScreen(context);
}

}  // namespace orvane::account_ui
