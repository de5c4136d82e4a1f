// The source snapshot: the selected source re-validated (and dropped when it
// can no longer be trusted), the capture-capable sources, the applications
// and their icons, committed together.
#include "core/async/timeout.h"
#include "core/errors.h"

#include <map>
#include "host/controller/host_controller.h"
#include "host/controller/host_failure_diagnostics.h"
#include "host/controller/source_identity.h"

namespace orvane::host {
namespace {

// Serves as both the cap on wanted icons and the batch size.
constexpr std::size_t kIconsPerSnapshot = 32;

// Turns an exception into the short word used in the records. The pointer must not be null, since
// rethrowing a null one is undefined.
std::string observationOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutException&) {
    return "timeout";
  } catch (const MissingPluginException&) {
    return "missing-plugin";
  } catch (const PlatformException&) {
    return "platform-error";
  } catch (const FormatException&) {
    return "decode-error";
  } catch (const ArgumentError&) {
    return "decode-error";
  } catch (const std::out_of_range&) {
    return "decode-error";
  } catch (...) {
    return "unknown-error";
  }
}

}  // namespace

// Decides whether two entries mean the same source. For a display, kind and id are enough.
// Otherwise the owner must agree too, because an id alone could have passed to another window. The
// recorded identity is checked only if the first argument has one, so the known selection belongs
// first.
bool hasSameSourceIdentity(const HostSource& a, const HostSource& b) {
  const auto& left = a.source;
  const auto& right = b.source;
  if (left.kind() != right.kind() || left.id() != right.id()) return false;
  if (left.kind() == protocol::RemoteSourceKind::display) return true;
  if (a.identity && !a.identity->matches(b.identity)) return false;
  // A bundle id on one side alone counts as different, even if the names agree. The app name is
  // compared only when neither has a bundle id, and the title only when both lack an app name as
  // well.
  if (left.bundleId() || right.bundleId()) return left.bundleId() == right.bundleId();
  if (!left.appName() && !right.appName()) return left.name() == right.name();
  return left.appName() == right.appName();
}

Future<void> HostController::refreshSources() {
  // With the system unusable the refresh ends here with the reason as the error, and the bridge is
  // not asked.
  if (!state_.systemUsable()) {
    state_.error = systemSafetyDescription();
    notify();
    return makeReadyFuture();
  }
  auto self = shared_from_this();
  return runBusy([self] { return refreshSourcesOperation(self); });
}

Future<void> HostController::refreshSourcesOperation(Self self) {
  auto refreshing = refreshSourceSnapshot(self, {});
  co_await refreshing;
  // Cleared only after the snapshot returned without throwing, so an error from before survives a
  // failed refresh.
  self->state_.error.reset();
  if (self->session_) co_await sendSourceState(self);
}

// For callers that are already inside a busy operation: it neither clears the error nor sends the
// source state.
Future<void> HostController::refreshSourcesSteps(Self self) {
  auto refreshing = refreshSourceSnapshot(self, {});
  co_await refreshing;
}

// Gathers everything in locals and commits it at the end. Each await gives other code a chance to
// change the controller, so current() is asked again before going on, and an outdated refresh
// leaves without committing its lists.
Future<void> HostController::refreshSourceSnapshot(Self self, std::function<bool()> isCurrent) {
  auto& state = self->state_;
  // Raising the counter makes refreshes that are still running outdated, so the one started last
  // wins.
  const std::int64_t generation = ++state.sourceSnapshotGeneration;
  const std::int64_t captureGeneration = state.captureGeneration;
  const std::int64_t sessionGeneration = state.sessionGeneration;
  const auto session = self->session_;
  // Read before the first await: it tells whether the caller's own busy operation surrounds this
  // refresh, as opposed to one that starts later.
  const bool insideBusy = state.busy;
  // The selection this refresh started from; its own clearing updates it.
  auto selected = std::make_shared<std::optional<HostSource>>(state.selectedSource);
  auto current = [self, generation, captureGeneration, sessionGeneration, session, selected, isCurrent] {
    const auto& now = self->state_;
    return !now.disposed && now.systemUsable() && now.sourceSnapshotGeneration == generation &&
           now.captureGeneration == captureGeneration && now.sessionGeneration == sessionGeneration &&
           self->session_ == session && now.selectedSource == *selected && (!isCurrent || isCurrent());
  };

  std::optional<HostSource> replacement;
  std::optional<std::string> clearedId;
  if (*selected) {
    const HostSource chosen = **selected;
    const auto began = Loop::current().now();
    HostSourceValidation validation;
    std::string observation = "returned";
    std::exception_ptr failure;
    // A timeout or error does not end the refresh. It is kept for the records, and the default
    // validation then goes through the same test as a real answer.
    try {
      validation = co_await timeout(self->bridge_->validateSelectedSource(chosen), std::chrono::milliseconds(500));
    } catch (...) {
      failure = std::current_exception();
      observation = observationOf(failure);
    }
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Loop::current().now() - began).count();
    if (!current()) co_return;
    // A window whose owner was never identified cannot be shown to be the same one, so it is
    // dropped even if reported available.
    const bool windowWithoutOwner =
        chosen.source.kind() == protocol::RemoteSourceKind::window && !chosen.identity;
    const bool retained = validation.reason == HostSourceValidationReason::available && validation.source &&
                          !windowWithoutOwner && hasSameSourceIdentity(chosen, *validation.source);
    // The base for two records: the retention check is written either way, the clearing only when
    // the source is dropped. Each adds its fields to its own copy.
    ValueMap fields{{"validationObservation", Value(observation)}, {"elapsedMs", Value(std::int64_t{elapsedMs})}};
    if (validation.validationStage) fields.set("validationStage", Value(*validation.validationStage));
    if (failure) fields.set("errorType", Value(failureTypeOf(failure)));
    ValueMap retention = fields;
    retention.set("reason", Value(std::string(name(validation.reason))));
    retention.set("retained", Value(retained));
    retention.set("snapshotGeneration", Value(generation));
    retention.set("captureGeneration", Value(captureGeneration));
    retention.set("sessionGeneration", Value(sessionGeneration));
    self->record("source-retention-check", retention);
    if (retained) {
      replacement = validation.source;
    } else {
      // Another operation became busy during the validation. This refresh gives way and leaves the
      // selection to it.
      if (!insideBusy && state.busy) co_return;
      ValueMap clearing = fields;
      clearing.set("reason", Value("catalog-unverified"));
      clearing.set("validationReason", Value(std::string(name(validation.reason))));
      clearing.set("snapshotGeneration", Value(generation));
      clearing.set("captureGeneration", Value(captureGeneration));
      clearing.set("sessionGeneration", Value(sessionGeneration));
      const bool cleared = co_await clearUnverifiedSelection(self, chosen, clearing, current, selected, insideBusy);
      if (!cleared) co_return;
      // The listing may still contain the source just dropped; its id is remembered so that it is
      // not offered again.
      clearedId = chosen.source.id();
    }
  }

  // Not caught: a timeout or error here fails the refresh, and the source lists in the state stay
  // as they were.
  auto listed = co_await timeout(self->bridge_->listSources(), std::chrono::seconds(1));
  if (!current()) co_return;
  std::vector<HostSource> sources;
  for (auto& source : listed) {
    if (!clearedId || source.source.id() != *clearedId) sources.push_back(std::move(source));
  }
  // Without a capture component the list stays unfiltered; with one, only the ids it reports as
  // capable remain.
  if (self->capture_) {
    std::vector<protocol::RemoteSource> plain;
    for (const auto& source : sources) plain.push_back(source.source);
    const auto capable = co_await timeout(self->capture_->captureCapableSources(std::move(plain)), std::chrono::seconds(1));
    if (!current()) co_return;
    std::vector<HostSource> kept;
    for (const auto& source : sources) {
      const bool found = std::any_of(capable.begin(), capable.end(), [&source](const protocol::RemoteSource& candidate) {
        return candidate.id() == source.source.id();
      });
      if (found) kept.push_back(source);
    }
    sources = std::move(kept);
  }
  // The retained source stays listed even if the listing or the capture filter left it out. With
  // A, B, C listed and B selected the result is A, C, B, where B is the listed entry if it matches
  // and the validated one otherwise.
  if (replacement) {
    const HostSource chosen = **selected;
    auto same = std::find_if(sources.begin(), sources.end(),
                             [&chosen](const HostSource& source) { return hasSameSourceIdentity(chosen, source); });
    // A copy, because the erase below would invalidate a reference into the list.
    const HostSource kept = same != sources.end() ? *same : *replacement;
    std::erase_if(sources, [&kept](const HostSource& source) { return source.source.id() == kept.source.id(); });
    sources.push_back(kept);
    replacement = kept;
  }

  // Starts from the known applications, so a platform error or a timeout keeps the old list. A
  // missing plugin empties it, and any other exception fails the refresh.
  auto applications = state.applications;
  std::exception_ptr applicationFailure;
  try {
    applications = co_await timeout(self->bridge_->listApplications(), std::chrono::seconds(1));
  } catch (const MissingPluginException&) {
    applications.reset();
  } catch (const PlatformException&) {
  } catch (const TimeoutException&) {
  } catch (...) {
    applicationFailure = std::current_exception();
  }
  if (applicationFailure) std::rethrow_exception(applicationFailure);
  if (!current()) co_return;
  auto icons = co_await loadAppIcons(self, sources, applications, replacement);
  if (!current()) co_return;
  // No await lies between these assignments, so listeners see the four parts change together. The
  // selection ends up empty if there was none or if it was cleared above.
  state.sources = std::move(sources);
  state.applications = std::move(applications);
  state.appIcons = std::move(icons);
  state.selectedSource = replacement;
  self->notify();
}

// Removes the selection and stops what depended on it: remote input, the preview and the capture.
// Returns true only if the refresh was still current at the end, which lets the caller go on to
// list the sources.
Future<bool> HostController::clearUnverifiedSelection(Self self, HostSource chosen, ValueMap fields,
                                                      std::function<bool()> current,
                                                      std::shared_ptr<std::optional<HostSource>> selected,
                                                      bool insideBusy) {
  // The operation's future carries no value, so the result travels through this shared flag.
  auto cleared = std::make_shared<bool>(false);
  Operation clearing = [self, chosen, fields, current, selected, cleared]() -> Future<void> {
    // The inner coroutine captures nothing and takes its values as parameters, which live in its
    // frame after the outer call has returned.
    return [](Self controller, HostSource source, ValueMap record, std::function<bool()> stillCurrent,
              std::shared_ptr<std::optional<HostSource>> remembered, std::shared_ptr<bool> done) -> Future<void> {
      // The operation may have waited for its turn, so the state is checked again before anything
      // is cleared.
      if (!stillCurrent()) co_return;
      auto& state = controller->state_;
      controller->record("source-clear", record);
      const bool window = source.source.kind() == protocol::RemoteSourceKind::window;
      state.selectedSource.reset();
      // Our own clearing is no concurrent change of the selection.
      remembered->reset();
      state.sourceUnavailableNotice =
          window ? "The selected window was closed, minimized, or became unavailable. Choose another window."
                 : "The selected desktop is no longer available. Choose another source.";
      // Input is released before the preview and the capture go, so nothing stays pressed on a
      // source that is no longer shared.
      co_await controller->releaseRemoteInputBestEffort();
      if (!stillCurrent()) co_return;
      controller->clearPreview();
      if (!controller->session_) {
        if (controller->capture_) co_await controller->capture_->stopCapture();
      } else {
        bool stopDirectly = false;
        try {
          // With a session, the session clears the source and gets the reason. If it answers with
          // StateError, the capture is stopped directly instead.
          co_await controller->session_->clearSource(window ? "window-unavailable" : "display-unavailable");
        } catch (const StateError&) {
          stopDirectly = true;
        }
        if (stopDirectly && controller->capture_) co_await controller->capture_->stopCapture();
      }
      *done = stillCurrent();
    }(self, chosen, fields, current, selected, cleared);
  };
  // Inside the caller's busy operation the clearing runs directly; otherwise it goes through the
  // busy steps like other operations.
  if (insideBusy) {
    co_await clearing();
  } else {
    co_await runBusySteps(self, std::move(clearing), {});
  }
  co_return *cleared;
}

// Returns icons for the selection, the windows and the applications, in that order of priority.
// Icons already in the state are reused without asking the bridge; only the rest is fetched.
Future<std::vector<std::pair<std::string, Bytes>>> HostController::loadAppIcons(
    Self self, std::vector<HostSource> sources, std::optional<std::vector<protocol::RemoteApplication>> applications,
    std::optional<HostSource> selected) {
  std::vector<std::string> wanted;
  auto want = [&wanted](const std::optional<std::string>& bundleId) {
    // Skips missing, empty and repeated ids and stops at the cap. With 40 windows of different
    // apps, the first 32 get in and the applications none. The selection is offered first, so it
    // keeps its place.
    if (bundleId && !bundleId->empty() && wanted.size() < kIconsPerSnapshot &&
        std::find(wanted.begin(), wanted.end(), *bundleId) == wanted.end()) {
      wanted.push_back(*bundleId);
    }
  };
  if (selected) want(selected->source.bundleId());
  for (const auto& source : sources) {
    // Displays are passed over; only windows stand for an app here.
    if (source.source.kind() == protocol::RemoteSourceKind::window) want(source.source.bundleId());
  }
  if (applications) {
    for (const auto& application : *applications) want(application.bundleId());
  }
  std::map<std::string, Bytes> found;
  std::vector<std::string> missing;
  for (const auto& bundleId : wanted) {
    const auto& held = self->state_.appIcons;
    auto icon = std::find_if(held.begin(), held.end(), [&bundleId](const auto& entry) { return entry.first == bundleId; });
    if (icon != held.end()) {
      found.emplace(bundleId, icon->second);
    } else {
      missing.push_back(bundleId);
    }
  }
  // The cap leaves at most one batch: with 32 wanted and 10 held, 22 are fetched in one call.
  for (std::size_t start = 0; start < missing.size(); start += kIconsPerSnapshot) {
    std::vector<std::string> batch(missing.begin() + static_cast<std::ptrdiff_t>(start),
                                   missing.begin() + static_cast<std::ptrdiff_t>(
                                                         std::min(missing.size(), start + kIconsPerSnapshot)));
    bool stop = false;
    try {
      auto icons = co_await timeout(self->bridge_->appIcons(std::move(batch)), std::chrono::seconds(1));
      // emplace keeps an entry that is already there, so a reused icon is not replaced.
      for (auto& icon : icons) found.emplace(icon.first, std::move(icon.second));
    } catch (const PlatformException&) {
      stop = true;
    } catch (const TimeoutException&) {
      stop = true;
    }
    // The icons found so far are still returned. Since the caller stores just this result, the
    // ones not fetched are asked for again by the next refresh.
    if (stop) break;
  }
  // Follows the order of the wanted ids and leaves out those without an icon. Icons the bridge
  // returned without being asked are dropped too.
  std::vector<std::pair<std::string, Bytes>> result;
  for (const auto& bundleId : wanted) {
    auto icon = found.find(bundleId);
    if (icon != found.end()) result.emplace_back(bundleId, icon->second);
  }
  co_return result;
}

}  // namespace orvane::host
