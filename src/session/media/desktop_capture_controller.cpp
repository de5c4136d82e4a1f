/*
 * Runs display and window captures through the WebRTC binding and keeps one stream whose source
 * can be switched without asking for a new one. Operations that change the streams take a place in
 * turns_ when they are called and wait for it before touching shared state, so they run one at a
 * time in call order. A stream from a standby preparation or a first capture stays in
 * reusableStream_; stopping pauses it, and disposing releases it. The failure query takes no turn
 * and relies on captureGeneration_ to notice changes made while it waits.
 */
#include "session/media/desktop_capture_controller.h"

#include <algorithm>
#include <array>

#include "core/async/timeout.h"
#include "core/errors.h"
#include "session/media/native_capture_id.h"

namespace orvane::session {
namespace {

constexpr const char* kCancelled = "Capture was cancelled before it started.";
constexpr const char* kUnavailable = "The selected source is no longer available.";
constexpr const char* kNotCaptured = "The selected source could not be captured.";
constexpr const char* kNoVideoTrack = "The selected source did not produce a video track";

constexpr const char* kStandbyDeviceId = "pld-window-standby";
// A reason outside this list is treated as no failure.
constexpr std::array<std::string_view, 4> kFailureReasons{"first-frame-timeout", "stream-stopped",
                                                          "capture-operation-failed", "operation-timeout"};

// The device ID is demanded exactly, so the request names one source. The frame rate is sent as a
// double here, while switchInPlace passes kFrameRate without a cast.
ValueMap displayMediaConstraints(const std::string& deviceId, std::string_view sourceType) {
  return ValueMap{
      {"audio", false},
      {"video",
       ValueMap{{"deviceId", ValueMap{{"exact", deviceId}}},
                {"pldSourceType", sourceType},
                {"mandatory", ValueMap{{"frameRate", static_cast<double>(DesktopCaptureController::kFrameRate)}}}}},
  };
}

// An empty callback means that the capture stays wanted.
bool wanted(const DesktopCaptureController::StillWanted& stillWanted) { return !stillWanted || stillWanted(); }

bool isDisplay(const protocol::RemoteSource& source) { return source.kind() == protocol::RemoteSourceKind::display; }

// The failure the native capturer reports for the remembered source, or none.
std::optional<DesktopCaptureFailure> failureOf(const Value& status, const std::string& sourceId) {
  // Each check that fails gives no failure, so a status of another shape or schema version is
  // ignored and does not end a capture.
  const auto* map = status.ifMap();
  if (!map || map->get("schemaVersion") != Value(1)) return std::nullopt;
  // This number comes from the status itself and is not compared with captureGeneration_.
  const auto* generation = map->get("generation").ifInt();
  if (!generation || *generation < 1) return std::nullopt;
  if (map->get("state") != Value("failed")) return std::nullopt;
  // Drops a report about a source other than the remembered one, such as the one captured before a
  // switch.
  if (map->get("sourceId") != Value(sourceId)) return std::nullopt;
  const auto* reason = map->get("failureReason").ifString();
  if (!reason || std::find(kFailureReasons.begin(), kFailureReasons.end(), *reason) == kFailureReasons.end()) {
    return std::nullopt;
  }
  return DesktopCaptureFailure{sourceId, *reason};
}

}  // namespace

std::shared_ptr<DesktopCaptureController> DesktopCaptureController::create(rtc::RtcBindingClient binding) {
  // The operations call shared_from_this, which needs a shared_ptr to own the controller already.
  return std::shared_ptr<DesktopCaptureController>(new DesktopCaptureController(std::move(binding)));
}

DesktopCaptureController::DesktopCaptureController(rtc::RtcBindingClient binding) : binding_(std::move(binding)) {}

Future<PreparedStandbyStream> DesktopCaptureController::prepareStandbyStream() {
  // The number rises at the call, before the turn comes, so from here on dispose with an earlier
  // owner does nothing.
  const CaptureOwner owner{++latestOwner_};
  // Taking the place here, outside the coroutine, fixes the order by the order of calls.
  return runPrepareStandbyStream(owner, turns_.take());
}

Task<PreparedStandbyStream> DesktopCaptureController::runPrepareStandbyStream(CaptureOwner owner,
                                                                              CaptureTurns::Place place) {
  // Keeps the controller alive while the coroutine is suspended. The other operations do the same.
  auto self = shared_from_this();
  co_await place.ready();
  // A second preparation shares the existing stream but gets an owner of its own.
  if (reusableStream_) co_return PreparedStandbyStream{owner, reusableStream_};

  std::shared_ptr<rtc::MediaStream> stream;
  bool unavailable = false;
  try {
    // A missing plugin or a platform error means that there is no standby, reported as a null
    // stream. Other exceptions reach the caller.
    stream = co_await binding_.getDisplayMedia(displayMediaConstraints(kStandbyDeviceId, "window-standby"));
  } catch (const MissingPluginException&) {
    unavailable = true;
  } catch (const PlatformException&) {
    unavailable = true;
  }
  if (unavailable) co_return PreparedStandbyStream{owner, nullptr};
  if (stream->videoTracks().empty()) {
    co_await disposeStream(stream);
    co_return PreparedStandbyStream{owner, nullptr};
  }
  // Stored after the track check, so a stream without video is never kept for switching.
  // activeStream_ stays as it was, because standby is not yet a capture.
  reusableStream_ = stream;
  co_return PreparedStandbyStream{owner, std::move(stream)};
}

Future<DesktopCaptureResult> DesktopCaptureController::capture(protocol::RemoteSource source, StillWanted stillWanted) {
  return runCapture(std::move(source), std::move(stillWanted), turns_.take());
}

Task<DesktopCaptureResult> DesktopCaptureController::runCapture(protocol::RemoteSource source, StillWanted stillWanted,
                                                                CaptureTurns::Place place) {
  auto self = shared_from_this();
  co_await place.ready();
  // Both changes come before the first check, so a status query already waiting will discard its
  // answer. Until a source is set again, activeCaptureFailure reports nothing.
  ++captureGeneration_;
  activeSourceId_.reset();
  if (!wanted(stillWanted)) throw StateError(kCancelled);
  // A source without a native ID fails before a stream is touched.
  auto nativeId = nativeCaptureIdOf(source);
  if (!nativeId) throw StateError(kUnavailable);
  if (!wanted(stillWanted)) throw StateError(kCancelled);
  // The first successful capture without a standby stream requests its own and keeps it, so the
  // next one takes the switching path.
  if (reusableStream_)
    co_return co_await switchInPlace(std::move(source), std::move(*nativeId), std::move(stillWanted));
  co_return co_await requestOwnStream(std::move(source), std::move(*nativeId), std::move(stillWanted));
}

Task<DesktopCaptureResult> DesktopCaptureController::switchInPlace(protocol::RemoteSource source, std::string nativeId,
                                                                   StillWanted stillWanted) {
  // The reusable stream is not stopped, since its source is changed in place.
  if (activeStream_ && activeStream_ != reusableStream_) co_await stopActiveCapture();
  auto reusable = reusableStream_;

  // The kind picks both the method and the argument name: a display goes to
  // pldSwitchDisplayCapture with displayId, a window to pldSwitchWindowCapture with windowId.
  const bool display = isDisplay(source);
  const std::string method = display ? "pldSwitchDisplayCapture" : "pldSwitchWindowCapture";
  const std::string idKey = display ? "displayId" : "windowId";
  ValueMap arguments;
  arguments.append(idKey, nativeId);
  arguments.append("frameRate", kFrameRate);
  // Kept in a variable because co_await is not allowed inside a catch handler, and the clean-up
  // below has to wait.
  std::exception_ptr failure;
  try {
    const Value answer = co_await binding_.invokeMethod(method, std::move(arguments));
    // Any answer other than true counts as a failed capture, even when the call itself did not
    // throw.
    if (answer != Value(true)) throw StateError(kNotCaptured);
  } catch (...) {
    failure = std::current_exception();
  }
  // A capture cancelled during the switch goes through the same clean-up as a failed one. An
  // earlier failure keeps precedence over the cancellation.
  if (!failure && !wanted(stillWanted)) failure = std::make_exception_ptr(StateError(kCancelled));
  if (failure) {
    // The track never stays half-switched: back to standby, or released when
    // even the pause fails. The caller learns why the capture failed; a
    // failure to release goes to the loop's error hook.
    std::exception_ptr releaseFailure;
    try {
      co_await deactivateReusableStream(reusable);
    } catch (...) {
      releaseFailure = std::current_exception();
    }
    if (releaseFailure) Loop::current().reportError(releaseFailure);
    std::rethrow_exception(failure);
  }
  activeStream_ = reusable;
  activeSourceId_ = source.id();
  co_return DesktopCaptureResult{std::move(reusable), true};
}

Task<DesktopCaptureResult> DesktopCaptureController::requestOwnStream(protocol::RemoteSource source,
                                                                      std::string nativeId, StillWanted stillWanted) {
  co_await stopActiveCapture();
  if (!wanted(stillWanted)) throw StateError(kCancelled);
  const std::string sourceType = isDisplay(source) ? "display" : "window";
  auto stream = co_await binding_.getDisplayMedia(displayMediaConstraints(nativeId, sourceType));
  // The stream arrived after the capture was cancelled. No member refers to it yet, so it has to
  // be released here before throwing.
  if (!wanted(stillWanted)) {
    co_await disposeStream(stream);
    throw StateError(kCancelled);
  }
  if (stream->videoTracks().empty()) {
    co_await disposeStream(stream);
    throw StateError(kNoVideoTrack);
  }
  // The stream becomes both active and reusable, so stopping pauses it and the next capture
  // switches it. The false in the result says that it was newly requested.
  activeStream_ = stream;
  reusableStream_ = stream;
  activeSourceId_ = source.id();
  co_return DesktopCaptureResult{std::move(stream), false};
}

Future<void> DesktopCaptureController::stopCapture() { return runStopCapture(turns_.take()); }

Task<void> DesktopCaptureController::runStopCapture(CaptureTurns::Place place) {
  auto self = shared_from_this();
  co_await place.ready();
  co_await stopActiveCapture();
}

// Expects the caller to hold the current turn. Without an active stream it still raises the
// generation and clears the source, then returns.
Task<void> DesktopCaptureController::stopActiveCapture() {
  ++captureGeneration_;
  activeSourceId_.reset();
  // Cleared before the first wait, so a failure query that runs meanwhile finds no active capture.
  auto stream = std::exchange(activeStream_, nullptr);
  if (!stream) co_return;
  if (stream == reusableStream_) {
    co_await deactivateReusableStream(std::move(stream));
  } else {
    co_await disposeStream(std::move(stream));
  }
}

Task<void> DesktopCaptureController::deactivateReusableStream(std::shared_ptr<rtc::MediaStream> stream) {
  // Repeated here because switchInPlace calls this directly, without going through
  // stopActiveCapture.
  ++captureGeneration_;
  activeSourceId_.reset();
  activeStream_.reset();
  bool paused = false;
  try {
    // The stream is kept only if the answer is true. Another answer or an exception leads to its
    // release.
    paused = co_await binding_.invokeMethod("pldPauseWindowCapture") == Value(true);
  } catch (...) {
    paused = false;
  }
  if (paused) co_return;
  // Forgotten before the release, so a later capture requests a new stream and does not switch one
  // that is gone.
  if (stream == reusableStream_) reusableStream_.reset();
  co_await disposeStream(std::move(stream));
}

Task<void> DesktopCaptureController::disposeStream(std::shared_ptr<rtc::MediaStream> stream) {
  // A copy of the track list, so the loop does not depend on the stream's own list while tracks
  // stop.
  const auto tracks = stream->tracks();
  for (const auto& track : tracks) co_await track->stop();
  co_await stream->dispose();
}

// Applies the same ID lookup as runCapture, so sources that capture would reject as unavailable
// are left out. The order is kept, and no turn is needed because no stream is touched.
Future<std::vector<protocol::RemoteSource>> DesktopCaptureController::captureCapableSources(
    std::vector<protocol::RemoteSource> sources) {
  std::vector<protocol::RemoteSource> capable;
  for (auto& source : sources) {
    if (nativeCaptureIdOf(source)) capable.push_back(std::move(source));
  }
  return makeReadyFuture(std::move(capable));
}

Task<std::optional<DesktopCaptureFailure>> DesktopCaptureController::activeCaptureFailure() {
  auto self = shared_from_this();
  // Remembers the state before waiting, because a capture or stop may run while the status is on
  // its way.
  const auto generation = captureGeneration_;
  const auto stream = activeStream_;
  const auto sourceId = activeSourceId_;
  if (!stream || !sourceId) co_return std::nullopt;

  Value status;
  bool missingHandler = false;
  try {
    // Only a missing handler is turned into no failure. A timeout or another error goes to the
    // caller.
    status = co_await timeout(binding_.invokeMethod("pldGetCaptureStatus"), kStatusTimeout,
                              "The capture status did not arrive in time");
  } catch (const MissingPluginException&) {
    missingHandler = true;
  }
  if (missingHandler) co_return std::nullopt;
  // Comparing stream and source alone would miss a stop and restart of the same source on the same
  // stream. If the generation went from 4 to 5 meanwhile, the answer is dropped.
  if (generation != captureGeneration_ || stream != activeStream_ || sourceId != activeSourceId_) {
    co_return std::nullopt;
  }
  co_return failureOf(status, *sourceId);
}

Future<void> DesktopCaptureController::dispose() { return runDispose(turns_.take()); }

Future<void> DesktopCaptureController::dispose(CaptureOwner owner) {
  // Compared at the call, not when the turn comes. With latestOwner_ at 2, owner 1 releases
  // nothing and owner 2 releases the streams.
  if (owner.value != latestOwner_) return makeReadyFuture();
  return runDispose(turns_.take());
}

Task<void> DesktopCaptureController::runDispose(CaptureTurns::Place place) {
  auto self = shared_from_this();
  co_await place.ready();
  // If the pause fails, this already releases the reusable stream and clears the member, so the
  // exchange below yields null and the stream is not disposed twice.
  co_await stopActiveCapture();
  auto reusable = std::exchange(reusableStream_, nullptr);
  if (reusable) co_await disposeStream(std::move(reusable));
}

}  // namespace orvane::session
