/*
 * Turns one control message into exactly one acknowledgement, unless a host operation throws.
 * dispatchControl runs the checks common to all messages, session, sequence and system state, and
 * then hands the message to the coroutine for its type. Those coroutines keep no state of their
 * own: they read the host, call its operations and judge the result by reading the host again or
 * by the returned reason. Because the host can change during an await, state that matters
 * afterwards is read anew.
 */
#include "host/dispatch/control_dispatch.h"

#include <algorithm>
#include <set>

#include "host/dispatch/control_ack_reasons.h"

namespace orvane::host {
namespace {

using protocol::ControlAckDisposition;
using protocol::ControlAcknowledgement;
using protocol::ControlMessage;
using protocol::ControlType;
using protocol::RemoteSourceKind;

ControlAcknowledgement applied(const ControlMessage& message) {
  return ControlAcknowledgement(message.sequence(), ControlAckDisposition::applied);
}

ControlAcknowledgement rejected(const ControlMessage& message, std::string reason) {
  return ControlAcknowledgement(message.sequence(), ControlAckDisposition::rejected, std::move(reason));
}

bool isInput(ControlType type) {
  switch (type) {
    case ControlType::pointerMove:
    case ControlType::pointerDown:
    case ControlType::pointerUp:
    case ControlType::scroll:
    case ControlType::keyDown:
    case ControlType::keyUp:
    case ControlType::text:
      return true;
    default:
      return false;
  }
}

// The requested ids when they are a non-empty list of at most eight texts.
std::optional<std::set<std::string>> thumbnailIds(const Value& value) {
  const ValueList* list = value.ifList();
  // The size limit applies to the list as sent, before the set drops repeats, so nine copies of
  // one id are refused while eight copies pass as a single id.
  if (list == nullptr || list->empty() || list->size() > kMaximumThumbnailRequests) return std::nullopt;
  std::set<std::string> ids;
  for (const Value& element : *list) {
    const std::string* id = element.ifString();
    if (id == nullptr) return std::nullopt;
    ids.insert(*id);
  }
  return ids;
}

Future<ControlAcknowledgement> requestSourceList(std::shared_ptr<ControlDispatchHost> host, ControlMessage message) {
  const Value& requested = message.payload().get("thumbnailSourceIds");
  // Without thumbnail ids the message is a plain request to refresh the list, acknowledged once
  // the refresh has finished.
  if (requested.isNull()) {
    co_await host->refreshSources();
    co_return applied(message);
  }
  const auto ids = thumbnailIds(requested);
  if (!ids) co_return rejected(message, ack_reason::kInvalidThumbnailRequest);
  std::vector<HostSource> windows;
  // Walks the host's list rather than the request, so windows go out in the host's order and ids
  // that are unknown or name a display are skipped. Asking for window:1 and window:9 when only
  // window:1 is listed sends one thumbnail; a request is refused only when nothing matches.
  for (auto& source : host->sources()) {
    if (windows.size() == kMaximumThumbnailRequests) break;
    if (source.source.kind() == RemoteSourceKind::window && ids->count(source.source.id()) != 0) {
      windows.push_back(std::move(source));
    }
  }
  if (!host->hasSession() || windows.empty()) co_return rejected(message, ack_reason::kSourceUnavailable);
  // The drawing is not awaited, so applied here means that it was started, not that a thumbnail
  // has arrived.
  host->sendWindowThumbnails(std::move(windows));
  co_return applied(message);
}

Future<ControlAcknowledgement> selectSource(std::shared_ptr<ControlDispatchHost> host, ControlMessage message) {
  const std::string* id = message.payload().get("sourceId").ifString();
  if (id == nullptr) co_return rejected(message, ack_reason::kInvalidSource);
  const std::string requested = *id;
  // sources() returns a new vector on each call, so one local copy must supply both ends of the
  // search and outlive match.
  const auto sources = host->sources();
  auto match = std::find_if(sources.begin(), sources.end(),
                            [&requested](const HostSource& source) { return source.source.id() == requested; });
  if (match == sources.end()) co_return rejected(message, ack_reason::kSourceUnavailable);
  co_await host->selectSource(*match);
  // selectSource returns no result, so success is read back from the host: the requested id must
  // be the selected one and capture must be running. Any other state is answered capture-failed.
  const auto selected = host->selectedSource();
  if (selected && selected->id() == requested && host->captureActive()) co_return applied(message);
  co_return rejected(message, ack_reason::kCaptureFailed);
}

Future<ControlAcknowledgement> openApplication(std::shared_ptr<ControlDispatchHost> host, ControlMessage message) {
  const std::string* bundleId = message.payload().get("bundleId").ifString();
  if (bundleId == nullptr || bundleId->empty()) co_return rejected(message, ack_reason::kApplicationUnavailable);
  if (!host->remoteControlAvailable() || !host->screenRecordingGranted()) {
    co_return rejected(message, ack_reason::kRemoteControlPaused);
  }
  const auto reason = co_await host->openApplication(*bundleId);
  if (reason) co_return rejected(message, *reason);
  co_return applied(message);
}

Future<ControlAcknowledgement> injectInput(std::shared_ptr<ControlDispatchHost> host, ControlMessage message) {
  const bool release = message.type() == ControlType::pointerUp || message.type() == ControlType::keyUp;
  // Releases pass while remote control is unavailable so that a held button
  // or key can always be let go.
  if (!host->remoteControlAvailable() && !release) co_return rejected(message, ack_reason::kRemoteControlPaused);
  const auto selected = host->selectedSource();
  if (!selected) co_return rejected(message, ack_reason::kNoSource);
  // A message made for another geometry is not injected, because its coordinates may no longer fit
  // the source. The sources are refreshed before the rejection goes out.
  if (message.geometryVersion() != selected->geometryVersion()) {
    co_await host->refreshSources();
    co_return rejected(message, ack_reason::kGeometryChanged);
  }
  if (!host->sessionCurrent()) co_return rejected(message, ack_reason::kRemoteControlPaused);
  // message lives in this coroutine's frame, so the reference given to inject stays valid until
  // the await is over.
  InjectionOutcome outcome = co_await host->inject(message, selected->id());
  if (!outcome.reason) {
    // The session can end while the injection is awaited. A key down that landed by then could be
    // left held with no key up to follow, so remote input is released and the message is not
    // reported as applied.
    if (host->sessionCurrent()) co_return applied(message);
    co_await host->releaseRemoteInput();
    co_return rejected(message, ack_reason::kRemoteControlPaused);
  }
  // The follow-ups of a refusal are independent of each other; those the outcome carries are
  // finished before the rejection is returned.
  if (outcome.refreshSources) co_await host->refreshSources();
  if (outcome.systemStatus) co_await host->applySystemStatus(*outcome.systemStatus);
  if (outcome.errorText) host->showError(*outcome.errorText);
  co_return rejected(message, *outcome.reason);
}

}  // namespace

// The host and message are taken by value because a coroutine's parameters must survive its
// suspensions. The session check precedes acceptSequence so that a message for an ended session
// never reaches the sequence gate.
Future<ControlAcknowledgement> dispatchControl(std::shared_ptr<ControlDispatchHost> host, ControlMessage message) {
  if (!host->sessionCurrent()) co_return rejected(message, ack_reason::kRemoteControlPaused);
  // Tested before the system state, so a repeated message is answered duplicate even while the Mac
  // is unavailable.
  if (!host->acceptSequence(message)) {
    co_return ControlAcknowledgement(message.sequence(), ControlAckDisposition::ignored, ack_reason::kDuplicate);
  }
  if (!host->systemUsable()) co_return rejected(message, ack_reason::kSystemUnavailable);
  switch (message.type()) {
    case ControlType::openApplication:
      co_return co_await openApplication(host, std::move(message));
    case ControlType::requestSourceList:
      co_return co_await requestSourceList(host, std::move(message));
    case ControlType::selectSource:
      co_return co_await selectSource(host, std::move(message));
    // These two need no host operation here and no selected source; the acknowledgement is the
    // whole answer.
    case ControlType::setInputMode:
    case ControlType::viewport:
      co_return applied(message);
    default:
      break;
  }
  if (isInput(message.type())) co_return co_await injectInput(host, std::move(message));
  co_return rejected(message, ack_reason::kRemoteControlPaused);
}

}  // namespace orvane::host
