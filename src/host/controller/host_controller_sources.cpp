// The sources a session shows: the selection the phone asks for, the source
// state sent to it and the window thumbnails.
#include "core/async/spawn.h"
#include "core/base64.h"
#include "core/errors.h"
#include "host/controller/host_controller.h"
#include "host/controller/host_failure_diagnostics.h"
#include "protocol/signal_type.h"

namespace orvane::host {

// Sends the source list first and the selected source second, both to the session held at the
// start. Without a session it does nothing.
Future<void> HostController::sendSourceState(Self self) {
  auto session = self->session_;
  if (!session) co_return;
  try {
    std::vector<protocol::RemoteSource> sources;
    for (const auto& source : self->state_.sources) sources.push_back(source.source);
    std::vector<protocol::RemoteAppIconAsset> icons;
    for (const auto& icon : self->state_.appIcons) icons.emplace_back(icon.first, icon.second);
    co_await session->sendSourceList(std::move(sources), std::move(icons), self->state_.applications);
    // The first send may have waited long enough for the session to be replaced. The selection is
    // read only after this check, so the second message carries the current one and not the one
    // from before the wait.
    if (self->state_.disposed || self->session_ != session) co_return;
    const auto& selected = self->state_.selectedSource;
    ValueMap payload;
    // The key is set even without a selection, with an empty value, which is how the phone learns
    // that nothing is shown any more.
    payload.set("source", selected ? Value(selected->source.toJson()) : Value());
    co_await session->sendDataSignal(protocol::SignalType::sourceChanged, std::move(payload));
  } catch (const StateError&) {
    // The control channel is not open; the state goes out when it opens.
  }
}

// The busy part of a selection. A step that found itself stale stops the
// capture it may have started; any other failure clears the failed capture
// and brings the phone's view up to date before it is shown.
Future<void> HostController::selectionStep(Self self, HostSource chosen, std::function<bool()> stillCurrent) {
  auto& state = self->state_;
  // Makes checks begun under the old generation stale, so a native failure reported for the
  // previous capture cannot clear the one started here.
  ++state.sourceSnapshotGeneration;
  const std::int64_t captureGeneration = state.captureGeneration;
  // Joins the caller's condition with the capture generation noted above. It is also handed to the
  // session or the capture, so they can ask it during their own waits.
  auto allowed = [self, captureGeneration, stillCurrent] {
    return stillCurrent() && self->captureAllowed(captureGeneration);
  };
  // The outcome is carried out of the handlers in these two variables, because the cleanup below
  // has to await and a catch block cannot.
  bool interrupted = false;
  std::exception_ptr failure;
  try {
    if (!allowed()) throw CaptureInterrupted{};
    co_await self->releaseRemoteInputBestEffort();
    self->clearPreview();
    if (self->session_) {
      co_await self->session_->switchSource(chosen.source, allowed);
    } else if (self->capture_) {
      auto capturing = self->capture_->capture(chosen.source, allowed);
      co_await capturing;
    }
    // The capture may have succeeded for a selection that went stale meanwhile. Without this
    // second check it would be committed below.
    if (!allowed()) throw CaptureInterrupted{};
  } catch (const CaptureInterrupted&) {
    interrupted = true;
  } catch (...) {
    failure = std::current_exception();
    // An error that arrives when the capture is no longer allowed counts as an interruption: the
    // capture is stopped and the error itself is not shown.
    interrupted = !self->captureAllowed(captureGeneration);
  }
  if (interrupted) {
    self->clearPreview();
    if (self->capture_) co_await self->capture_->stopCapture();
    throw CaptureInterrupted{};
  }
  if (failure) {
    // Each step has its own try, so one that fails does not keep the next from running or replace
    // the original failure, which is rethrown at the end. The state is sent again after the
    // refresh because clearFailedCapture sent it with the old list.
    if (state.systemUsable()) {
      try {
        co_await clearFailedCapture(self, std::nullopt);
      } catch (...) {
      }
      try {
        auto refreshing = refreshSourceSnapshot(self, {});
        co_await refreshing;
      } catch (...) {
      }
      try {
        co_await sendSourceState(self);
      } catch (...) {
      }
    }
    std::rethrow_exception(failure);
  }
  // The selection is committed only now that the capture is running, and the notice and error of
  // an earlier attempt go with it.
  state.selectedSource = chosen;
  state.sourceUnavailableNotice.reset();
  state.error.reset();
  self->showCapturePreview();
  self->startSourceRefreshTimer();
  // Focusing is not awaited: the window is already being captured, so a failure to raise it is
  // only recorded and the selection stands.
  spawn(self->bridge_->focusSource(chosen.source.id()), [weak = std::weak_ptr(self)](std::exception_ptr error) {
    if (auto owner = weak.lock()) {
      owner->record("source-focus-after-capture-failed", ValueMap{{"errorType", Value(failureTypeOf(error))}});
    }
  });
}

Future<void> HostController::selectSourceSteps(Self self, HostSource source, std::int64_t generation,
                                               std::shared_ptr<session::WebRtcSession> session) {
  auto& state = self->state_;
  auto current = [self, session, generation] {
    return !self->state_.disposed && self->session_ == session && self->state_.sessionGeneration == generation;
  };
  if (!current()) co_return;
  // The same id alone is not enough. If the preview has no stream, the request goes on and
  // captures the window again; with a stream it would only restart what is already shown.
  if (state.selectedSource && state.selectedSource->source.id() == source.source.id() &&
      self->previewRenderer_.srcObject()) {
    co_return;
  }
  // Refused before the busy steps begin, so the current capture and selection are left as they
  // are.
  if (!state.systemUsable()) {
    state.error = self->systemSafetyDescription();
    self->notify();
    co_return;
  }
  Operation operation = [self, source, current] { return selectionStep(self, source, current); };
  co_await runBusySteps(self, std::move(operation), {});
}

// One "source.thumbnail" per requested window, or its unavailable record
// when the window is gone, its geometry moved while it was drawn, or the
// thumbnail could not be drawn or sent.
Future<void> HostController::sendRequestedWindowThumbnails(Self self, std::shared_ptr<session::WebRtcSession> session,
                                                           std::vector<HostSource> windows) {
  // Windows past the eighth get no message at all: of ten requested, the last two receive neither
  // a thumbnail nor an unavailable record.
  if (windows.size() > 8) windows.erase(windows.begin() + 8, windows.end());
  auto current = [self, session] { return !self->state_.disposed && self->session_ == session; };
  for (const auto& window : windows) {
    if (!current()) co_return;
    // A reference is enough across the awaits, because windows is a by-value parameter and lives
    // in the coroutine frame until the loop ends.
    const std::string& id = window.source.id();
    const std::int64_t requested = window.source.geometryVersion();
    bool sent = false;
    try {
      auto thumbnail = co_await self->bridge_->captureWindowThumbnail(id, 360, 240);
      if (!current()) co_return;
      // Looked up after the drawing, since the list may have changed during it. The requested,
      // listed and drawn versions must agree: if 3 was requested and the window is now listed with
      // 4, the picture is not sent.
      const auto& sources = self->state_.sources;
      auto listed = std::find_if(sources.begin(), sources.end(),
                                 [&id](const HostSource& source) { return source.source.id() == id; });
      // The size limit applies to the raw image. Base64 turns 3 bytes into 4 characters, so 40,960
      // bytes become about 54,600 characters in the message.
      if (listed != sources.end() && listed->source.geometryVersion() == requested &&
          thumbnail.geometryVersion == requested && !thumbnail.data.empty() && thumbnail.data.size() <= 40'960 &&
          id.size() <= 512 && requested >= 0) {
        ValueMap payload{{"sourceId", Value(id)},
                         {"geometryVersion", Value(requested)},
                         {"mimeType", Value("image/jpeg")},
                         {"data", Value(base64Encode(thumbnail.data))}};
        co_await session->sendArtworkDataSignal(protocol::SignalType::sourceThumbnail, std::move(payload));
        sent = true;
      }
    } catch (...) {
    }
    if (!current()) co_return;
    if (sent) continue;
    // The record carries the requested version, not a newer one, so it matches the request it
    // answers. A StateError here ends the whole loop, and the remaining windows get nothing.
    try {
      ValueMap unavailable;
      unavailable.set("sourceId", Value(id));
      unavailable.set("geometryVersion", Value(requested));
      unavailable.set("unavailable", Value(true));
      co_await session->sendArtworkDataSignal(protocol::SignalType::sourceThumbnail, std::move(unavailable));
    } catch (const StateError&) {
      co_return;
    }
  }
}

Future<void> HostController::refreshSourcesAfterApplicationOpen(Self self,
                                                                std::shared_ptr<session::WebRtcSession> session,
                                                                std::int64_t generation) {
  // The session pointer and the generation must both still match. The same check is handed to the
  // refresh and repeated after each await, so a result for an ended session is neither sent nor
  // shown.
  auto current = [self, session, generation] {
    return !self->state_.disposed && self->session_ == session && self->state_.sessionGeneration == generation;
  };
  if (!current()) co_return;
  // Named, not a temporary of the awaited call: the compiler destroys such
  // temporaries twice, and this one holds the session.
  auto refreshing = refreshSourceSnapshot(self, current);
  co_await refreshing;
  if (!current()) co_return;
  co_await sendSourceState(self);
  if (current()) self->notify();
}

}  // namespace orvane::host
