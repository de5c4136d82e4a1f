// The application's home: initialises the authenticator, follows its state,
// reconciles the stored lifecycle markers with the signed-in identity, and
// shows progress, "account service unavailable", the recovery block, the
// sign-in entry or the signed-in subtree (the device gate). It keeps an
// interrupted deletion, and an interrupted sign-out, on screen after the
// user has been signed out, so that either can be finished without signing
// in again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/worker_account_auth.h"
#include "account_ui/sagas/account_saga_stores.h"
#include "core/async/stream.h"
#include "core/async/timer.h"
#include "platform/account_support/preferences.h"
#include "ui/state.h"

namespace orvane::account_ui {

// Whether applying `next` after `previous` ends an account session worth an
// "auth-session-ended" record: a signed-in user is gone, or a termination
// error arrives that is not the very error of the previous state (any
// termination error, while the gate is not initialised yet).
bool endsAuthSession(const account::AccountAuthState& previous, const account::AccountAuthState& next,
                     bool initialized);

struct AccountGateProps {
  std::shared_ptr<account::WorkerAccountAuth> auth;
  std::string title;
  std::string subtitle;
  std::function<ui::WidgetPtr(ui::BuildContext&, const account::AccountUser&)> deviceGateBuilder;
  std::function<ui::WidgetPtr(ui::BuildContext&)> entryFooterBuilder{};
  // Where the lifecycle saga stores keep their records.
  std::shared_ptr<platform::Preferences> preferences;
};

class AccountGate final : public ui::StatefulWidget {
 public:
  explicit AccountGate(AccountGateProps props, ui::Key key = {})
      : StatefulWidget(std::move(key)), props(std::move(props)) {}
  std::shared_ptr<ui::StateBase> createState() const override;
  AccountGateProps props;
};

class AccountGateState final : public ui::State<AccountGate> {
 public:
  void initState() override;
  void didUpdateWidget(const AccountGate& old) override;
  void dispose() override;
  ui::WidgetPtr build(ui::BuildContext& context) override;

 private:
  using Self = std::shared_ptr<AccountGateState>;
  struct Found;

  void initializeAuth(bool retryOnTransientFailure);
  void handleAuthState(const account::AccountAuthState& state);
  void retryInitialize();
  void resetForNewAuthenticator();
  AccountSignOutSagaStore& signOutStore();
  AccountDeletionSagaStore& deletionStore();
  bool current(std::uint64_t initGeneration) const { return mounted() && initGeneration_ == initGeneration; }

  static Task<void> initializeRun(Self self, bool retryOnTransientFailure);
  static Task<void> reconcile(Self self, account::AccountAuthState state);
  static Task<void> reconcileSteps(Self self, account::AccountAuthState state, std::shared_ptr<Found> found);

  ui::WidgetPtr entryScreen(ui::BuildContext& context);
  ui::WidgetPtr signedInSubtree(ui::BuildContext& context, const std::string& key, const account::AccountUser& user);

  account::AccountAuthState authState_;
  StreamSubscription subscription_;
  std::exception_ptr initError_;
  bool initialized_ = false;
  bool reconciling_ = true;
  std::exception_ptr lifecycleError_;
  std::optional<std::string> deletionRecoverySubject_;
  std::optional<std::string> signOutRecoverySubject_;
  std::uint64_t initGeneration_ = 0;
  std::uint64_t reconcileGeneration_ = 0;
  Timer retryTimer_;
  Timer reconcileTimer_;
  std::unique_ptr<AccountSignOutSagaStore> signOutStore_;
  std::unique_ptr<AccountDeletionSagaStore> deletionStore_;
};

}  // namespace orvane::account_ui
