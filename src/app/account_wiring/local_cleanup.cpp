/*
 * Makes the clean-up hook, which opens the enrollment journal of one control server in the
 * keychain and clears it.
 */
#include "app/account_wiring/local_cleanup.h"

#include "account_api/device_enrollment.h"
#include "account_ui/enrollment/device_enrollment_journal.h"

namespace orvane::app {

namespace {

// The origin is checked inside the coroutine, so a refused address arrives as a failed future when
// the hook runs, not when it is made.
Future<void> clearEnrollmentJournal(std::string controlServer, std::shared_ptr<platform::SecureStore> keychain) {
  const std::string origin = account_api::requireEnrollmentOrigin(controlServer);
  auto journal = std::make_shared<account_ui::SecureDeviceEnrollmentJournalStore>(origin, std::move(keychain));
  co_await journal->clear();
}

}  // namespace

std::function<Future<void>(std::string accountId)> hostLocalCleanup(std::string controlServer,
                                                                    std::shared_ptr<platform::SecureStore> keychain) {
  // The account id is ignored because the journal is opened by server origin. The captures are
  // copied per call, so a retry works.
  return [controlServer = std::move(controlServer), keychain = std::move(keychain)](std::string) {
    return clearEnrollmentJournal(controlServer, keychain);
  };
}

}  // namespace orvane::app
