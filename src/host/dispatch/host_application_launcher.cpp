/*
 * Runs one application open as a coroutine that races a timer, with both sides sharing an Attempt
 * that holds the single answer. The steps go in a fixed order: permissions, catalog, release of
 * held input, then the open itself, with the block re-read around every wait. Whichever side ends
 * first completes the result. Once the timer has fired, the steps may still run on, but they can
 * no longer answer or start the open.
 */
#include "host/dispatch/host_application_launcher.h"

#include <algorithm>

#include "core/async/spawn.h"
#include "core/async/timer.h"
#include "core/errors.h"
#include "host/dispatch/control_ack_reasons.h"
#include "host/dispatch/remote_input_release.h"

namespace orvane::host {
namespace {

// Shared by the step coroutine, the timer callback and the give-up coroutine, so it lives until
// the last of them lets go.
struct Attempt {
  std::shared_ptr<PellidorHostBridge> bridge;
  HostApplicationLauncher::BlockReason blockReason;
  Completer<std::optional<std::string>> result;
  Timer limit;
  bool timedOut = false;
  bool openRequested = false;

  // The time-out comes before the caller's own reason, so steps that wake up late stop at their
  // next check.
  std::optional<std::string> currentBlock() const {
    if (timedOut) return std::string(ack_reason::kApplicationOpenFailed);
    return blockReason();
  }

  // Completes at most once: a second call returns without touching the result. The timer is
  // cancelled first so that it can't fire for an answered attempt.
  void finish(std::optional<std::string> reason) {
    if (result.isCompleted()) return;
    limit.cancel();
    result.complete(std::move(reason));
  }
};

// Both permission codes share one reason, and an unknown code falls through to the general
// failure.
std::string reasonForNativeCode(const std::string& code) {
  if (code == "application_not_found") return ack_reason::kApplicationUnavailable;
  if (code == "system_unavailable") return ack_reason::kSystemUnavailable;
  if (code == "permission_denied" || code == "accessibility_denied") return ack_reason::kRemoteControlPaused;
  return ack_reason::kApplicationOpenFailed;
}

// Every co_await is followed by a new check, because the block or the time-out may have changed
// while the coroutine was suspended.
Future<std::optional<std::string>> steps(std::shared_ptr<Attempt> attempt, std::string bundleId) {
  try {
    if (auto block = attempt->currentBlock()) co_return block;
    const HostPermissionSnapshot permissions = co_await attempt->bridge->permissionStatus();
    if (auto block = attempt->currentBlock()) co_return block;
    if (permissions.screenRecording != HostPermissionState::granted ||
        permissions.accessibility != HostPermissionState::granted) {
      co_return std::string(ack_reason::kRemoteControlPaused);
    }
    const auto applications = co_await attempt->bridge->listApplications();
    if (auto block = attempt->currentBlock()) co_return block;
    const bool listed = std::any_of(applications.begin(), applications.end(),
                                    [&bundleId](const auto& application) { return application.bundleId() == bundleId; });
    if (!listed) co_return std::string(ack_reason::kApplicationUnavailable);
    // Comes after the catalog check, so a refused open leaves the held input alone.
    co_await attempt->bridge->releaseRemoteInput();
    if (auto block = attempt->currentBlock()) co_return block;
    // Set before the call and not after it: a time-out during the open must already see that input
    // has to be released.
    attempt->openRequested = true;
    co_await attempt->bridge->openApplication(bundleId);
    // A block that arose during the open is reported even though the native call succeeded.
    co_return attempt->currentBlock();
  } catch (const PlatformException& error) {
    // A current block explains more than the native error it may have caused, so it wins.
    if (auto block = attempt->currentBlock()) co_return block;
    co_return reasonForNativeCode(error.code());
  } catch (...) {
    if (auto block = attempt->currentBlock()) co_return block;
    co_return std::string(ack_reason::kApplicationOpenFailed);
  }
}

Future<void> runSteps(std::shared_ptr<Attempt> attempt, std::string bundleId) {
  auto reason = co_await steps(attempt, std::move(bundleId));
  // After a time-out the answer belongs to giveUp, which may still be waiting for its release.
  if (!attempt->timedOut) attempt->finish(std::move(reason));
}

Future<void> giveUp(std::shared_ptr<Attempt> attempt) {
  // Before the open was requested there is nothing to undo, and the answer goes out at once.
  if (attempt->openRequested) co_await releaseRemoteInputBestEffort(attempt->bridge);
  attempt->finish(std::string(ack_reason::kApplicationOpenFailed));
}

}  // namespace

HostApplicationLauncher::HostApplicationLauncher(std::shared_ptr<PellidorHostBridge> bridge, Duration timeout)
    : bridge_(std::move(bridge)), timeout_(timeout) {}

Future<std::optional<std::string>> HostApplicationLauncher::open(BlockReason blockReason, std::string bundleId) const {
  auto attempt = std::make_shared<Attempt>();
  attempt->bridge = bridge_;
  attempt->blockReason = std::move(blockReason);
  // The timer is stored in the attempt, so a strong capture here would be a cycle that keeps the
  // attempt alive.
  std::weak_ptr<Attempt> weak = attempt;
  attempt->limit = Timer::oneShot(timeout_, [weak] {
    auto held = weak.lock();
    if (!held || held->result.isCompleted()) return;
    held->timedOut = true;
    // If the release itself throws, the error handler still gives the answer, so the caller isn't
    // left waiting.
    spawn(giveUp(held), [held](std::exception_ptr) { held->finish(std::string(ack_reason::kApplicationOpenFailed)); });
  });
  // Taken before the steps are spawned, so the future exists even if they complete the attempt
  // straight away.
  auto result = attempt->result.future();
  spawn(runSteps(attempt, std::move(bundleId)));
  return result;
}

}  // namespace orvane::host
