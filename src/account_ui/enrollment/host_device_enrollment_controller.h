// Adds this signed-out installation to the account signed in on a phone:
// creates an enrollment on the control server, shows it as a QR code, polls
// until the phone approves it and redeems it, which installs an account
// session without any sign-in here. One controller per server goes past its
// lease at a time, and the enrollment journal lets an interrupted enrollment
// be resumed or cancelled with the same code, secret and request ids.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/worker_account_auth.h"
#include "account_api/account_api_client.h"
#include "account_api/device_enrollment.h"
#include "account_ui/enrollment/device_enrollment_journal.h"
#include "account_ui/identity/installed_device_identity_store.h"
#include "core/async/stream.h"
#include "core/async/timer.h"
#include "ui/change_notifier.h"

namespace orvane::account_ui {

struct HostDeviceEnrollmentControllerProps {
  std::string controlServer;
  std::shared_ptr<account::WorkerAccountAuth> auth;
  std::shared_ptr<InstalledDeviceIdentityStore> identityStore;
  std::function<Future<std::string>()> displayNameProvider;
  std::shared_ptr<account_api::AccountApiClient> apiClient;
  std::shared_ptr<SecureDeviceEnrollmentJournalStore> journalStore;
};

// The user text of an enrollment failure.
std::string deviceEnrollmentMessage(const std::exception_ptr& error, bool cancelling = false);

class HostDeviceEnrollmentController final : public ui::ChangeNotifier,
                                             public std::enable_shared_from_this<HostDeviceEnrollmentController> {
 public:
  static constexpr Duration kPollInterval = std::chrono::seconds(2);

  // FormatException "Computer enrollment requires an exact HTTPS origin" for any
  // other control server.
  static std::shared_ptr<HostDeviceEnrollmentController> create(HostDeviceEnrollmentControllerProps props);

  Future<void> start();
  Future<void> poll();
  // True when the enrollment is cancelled, already enrolled, or its
  // cancellation is durably recorded so that the next attempt finishes it.
  Future<bool> cancel();
  // "Create new code".
  Future<void> restart();
  void dispose();

  std::optional<account_api::DeviceEnrollmentInvitation> invitation() const;
  bool busy() const { return busy_; }
  bool enrolled() const { return enrolled_; }
  bool cancelling() const { return cancelling_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<DeviceEnrollmentJournal>& journal() const { return journal_; }
  const std::optional<account_api::DeviceEnrollmentSnapshot>& snapshot() const { return snapshot_; }

 private:
  using Self = std::shared_ptr<HostDeviceEnrollmentController>;
  explicit HostDeviceEnrollmentController(HostDeviceEnrollmentControllerProps props);

  void notify();
  void watchAuthenticator();
  void check(std::uint64_t generation) const;
  DeviceEnrollmentJournal newJournal(const std::string& displayName) const;
  void stopPolling() { pollTimer_ = Timer(); }
  void releaseLease();
  Future<void> takeLease();

  Future<std::optional<DeviceEnrollmentJournal>> readJournal();
  Future<void> writeJournal(DeviceEnrollmentJournal journal);
  Future<void> clearJournal();
  Future<void> clearOwned(DeviceEnrollmentJournal journal);
  static Task<void> clearOwnedNow(std::shared_ptr<SecureDeviceEnrollmentJournalStore> store,
                                  DeviceEnrollmentJournal journal);

  static Task<void> startRun(Self self);
  static Task<void> startSteps(Self self, std::uint64_t generation);
  static Task<void> advance(Self self, std::uint64_t generation);
  static Task<void> redeem(Self self, std::uint64_t generation);
  static Task<void> pollRun(Self self);
  static Task<bool> cancelRun(Self self);
  static Task<void> cancelPersisted(Self self);
  static Task<void> restartRun(Self self);
  static Task<void> disposeInBackground(Self self);

  HostDeviceEnrollmentControllerProps props_;
  std::string origin_;
  std::uint64_t generation_ = 0;
  std::optional<InstalledDeviceIdentity> identity_;
  std::optional<DeviceEnrollmentJournal> journal_;
  std::optional<account_api::DeviceEnrollmentSnapshot> snapshot_;
  Timer pollTimer_;
  StreamSubscription subscription_;
  std::shared_ptr<Completer<void>> lease_;
  std::optional<Future<void>> leaseWait_;
  std::optional<Future<void>> mutation_;
  std::shared_ptr<AsyncMutex> storage_;
  bool disposed_ = false;
  bool enrolled_ = false;
  bool cancelling_ = false;
  bool journalInvalid_ = false;
  bool busy_ = false;
  std::optional<std::string> error_;
};

}  // namespace orvane::account_ui
