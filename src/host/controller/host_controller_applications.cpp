// Applications the phone opens on this Mac.
#include "host/controller/host_controller.h"

namespace orvane::host {

Future<std::optional<std::string>> HostController::openApplicationForPhone(
    std::string bundleId, HostApplicationLauncher::BlockReason blockReason) {
  return openApplicationSteps(shared_from_this(), std::move(bundleId), std::move(blockReason));
}

// The flag is cleared and the availability sent again however the open
// ends, also when announcing its start already failed.
Future<std::optional<std::string>> HostController::openApplicationSteps(
    Self self, std::string bundleId, HostApplicationLauncher::BlockReason blockReason) {
  self->state_.openingApplication = true;
  ++self->state_.sourceSnapshotGeneration;
  self->notify();
  std::optional<std::string> reason;
  std::exception_ptr failure;
  try {
    co_await self->sendControlAvailability();
    reason = co_await HostApplicationLauncher(self->bridge_).open(std::move(blockReason), std::move(bundleId));
  } catch (...) {
    failure = std::current_exception();
  }
  self->state_.openingApplication = false;
  try {
    co_await self->sendControlAvailability();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  self->notify();
  if (failure) std::rethrow_exception(failure);
  co_return reason;
}

}  // namespace orvane::host
