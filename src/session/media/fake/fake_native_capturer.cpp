/*
 * Plays the native capturer in tests by wrapping the handlers already set on a binding. Capture
 * methods and display-media requests marked with a source type go through answer(), which logs the
 * call and then fails it, parks it or replies at once; other calls go on to the wrapped handlers.
 * A parked call is finished by release(). One reusable track may exist at a time, and stopping it
 * makes room for the next.
 */
#include "session/media/fake/fake_native_capturer.h"

#include <algorithm>

#include "core/errors.h"

namespace orvane::session {
namespace {

const std::set<std::string> kCaptureMethods{"pldSwitchWindowCapture", "pldSwitchDisplayCapture",
                                            "pldPauseWindowCapture", "pldGetCaptureStatus"};

}  // namespace

FakeNativeCapturer::FakeNativeCapturer(std::shared_ptr<rtc::RtcBinding> binding) : binding_(std::move(binding)) {
  // Fetched before the replacement below, so that passing a call on reaches the earlier handler
  // and not this one again.
  auto passOn = binding_->methodCallHandler();
  binding_->setMethodCallHandler([this, passOn](const MethodCall& call) -> Future<Value> {
    if (!kCaptureMethods.contains(call.method)) return passOn(call);
    const std::string method = call.method;
    return answer(method, call.arguments, [this, method]() -> Value {
      auto it = answers_.find(method);
      if (it != answers_.end()) return it->second;
      // Unless a test sets an answer, switches and pauses succeed and the status is null.
      return method == "pldGetCaptureStatus" ? Value() : Value(true);
    });
  });
  auto passOnDisplayMedia = binding_->displayMediaHandler();
  binding_->setDisplayMediaHandler([this, passOnDisplayMedia](const ValueMap& constraints) -> Future<Value> {
    const auto* video = constraints.get("video").ifMap();
    if (!video || !video->contains("pldSourceType")) return passOnDisplayMedia(constraints);
    return answer("getDisplayMedia", constraints, [this] { return produceStream(); });
  });
}

Future<Value> FakeNativeCapturer::answer(const std::string& method, Value arguments, std::function<Value()> produce) {
  // Logged before any failure, so refused and held calls count too.
  calls_.push_back({method, std::move(arguments)});
  if (missing_.contains(method)) throw MissingPluginException(method + " is not implemented");
  auto failure = failures_.find(method);
  if (failure != failures_.end()) {
    throw PlatformException(failure->second, std::string("The native capturer refused ") + method);
  }
  if (held_.contains(method)) {
    Completer<Value> completer;
    pending_.push_back({method, completer, std::move(produce)});
    return completer.future();
  }
  return makeReadyFuture(produce());
}

bool FakeNativeCapturer::release(const std::string& method) {
  // Finds the oldest parked call of this method; later ones need a release each.
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.method == method; });
  if (it == pending_.end()) return false;
  Pending pending = std::move(*it);
  pending_.erase(it);
  try {
    // The answer is produced only now, so a held display-media request creates its stream on
    // release, and an error on the way reaches the waiting future.
    pending.answer.complete(pending.produce());
  } catch (...) {
    pending.answer.completeError(std::current_exception());
  }
  return true;
}

Value FakeNativeCapturer::produceStream() {
  if (!reusableTrackId_.empty()) {
    throw PlatformException("window_capture_already_prepared",
                            std::string("The reusable window capture track already exists."));
  }
  // A stream without a track uses up a number as well.
  const int n = ++streamsCreated_;
  auto stream = binding_->createLocalStream("capture-stream-" + std::to_string(n));
  if (produceVideoTrack_) {
    const std::string trackId = "capture-track-" + std::to_string(n);
    stream->addTrack(binding_->createLocalVideoTrack(trackId));
    ++tracksCreated_;
    reusableTrackId_ = trackId;
    binding_->setTrackStopHandler(trackId, [this, trackId](std::function<void()> done) {
      ++tracksStopped_;
      // A late stop of an older track must not clear the id of a newer one.
      if (reusableTrackId_ == trackId) reusableTrackId_.clear();
      done();
    });
  }
  return rtc::displayMediaReply(*stream);
}

std::vector<std::string> FakeNativeCapturer::methods() const {
  std::vector<std::string> names;
  for (const auto& call : calls_) names.push_back(call.method);
  return names;
}

int FakeNativeCapturer::countOf(const std::string& method) const {
  return static_cast<int>(
      std::count_if(calls_.begin(), calls_.end(), [&](const Call& call) { return call.method == method; }));
}

}  // namespace orvane::session
