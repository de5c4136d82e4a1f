/*
 * Puts a capture layer in front of the binding's two handlers and passes on what it doesn't
 * recognise. A display-media request with a known source type builds a capturer, starts it and,
 * once started, registers its track and stores it in capturer_; the status, switch and pause calls
 * then act on that capturer. trackReserved_ holds the single place while a start is pending, and
 * capturer_ holds it afterwards. Stopping the track clears capturer_ on the loop, after which a
 * new request is accepted.
 */
#include "native/capture/binding/capture_interception.h"

#include <array>
#include <cstdio>
#include <random>

#include "core/errors.h"
#include "native/capture/binding/capture_arguments.h"
#include "native/capture/capturer/capture_error.h"
#include "native/capture/capturer/capture_geometry.h"

namespace orvane::native::capture {
namespace {

constexpr const char* kNotCaptured = "The selected source could not be captured.";

PlatformException invalidSource() {
  return PlatformException("window_capture_invalid_source", std::string("The selected source could not be identified."));
}

PlatformException notPrepared() {
  return PlatformException("window_capture_not_prepared",
                           std::string("The reusable window capture track is unavailable."));
}

PlatformException alreadyPrepared() {
  return PlatformException("window_capture_already_prepared",
                           std::string("The reusable window capture track already exists."));
}

// Wraps a capture error as an exception_ptr for a Completer, since it arrives in a callback with
// no caller left to throw to.
std::exception_ptr captureFailed(const char* code, const std::exception_ptr& error) {
  return std::make_exception_ptr(PlatformException(code, std::string(kNotCaptured), Value(describeCaptureError(error))));
}

// A null map reads like a missing key, so nested lookups such as video, deviceId, exact need no
// check at each level. The static null lets the result be returned by reference.
const Value& entry(const ValueMap* map, const char* key) {
  static const Value none;
  return map ? map->get(key) : none;
}

}  // namespace

std::string randomUuidText() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t word = generator();
    for (std::size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  // Sets the version to 4 and, on the next line, the variant bits to binary 10: 0xAB in byte 6
  // becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::shared_ptr<CaptureInterception> CaptureInterception::install(const std::shared_ptr<rtc::RtcBinding>& binding,
                                                                  std::shared_ptr<CaptureBackend> backend,
                                                                  CaptureOutputs outputs) {
  if (!binding->methodCallHandler() || !binding->displayMediaHandler()) {
    if (outputs.log) outputs.log("PLD X11 window capture override was not installed");
    return nullptr;
  }
  // Must come before the handlers are replaced: the constructor copies the binding's current ones,
  // and copying later would make the interception forward to itself.
  std::shared_ptr<CaptureInterception> interception(
      new CaptureInterception(binding, std::move(backend), std::move(outputs)));
  // The two handlers own the interception, so it lives as long as the binding keeps them, even if
  // the caller drops the result; binding_ is weak so that no ownership cycle forms.
  binding->setMethodCallHandler(
      [interception](const MethodCall& call) { return interception->handleMethodCall(call); });
  binding->setDisplayMediaHandler(
      [interception](const ValueMap& constraints) { return interception->handleDisplayMedia(constraints); });
  return interception;
}

CaptureInterception::CaptureInterception(const std::shared_ptr<rtc::RtcBinding>& binding,
                                         std::shared_ptr<CaptureBackend> backend, CaptureOutputs outputs)
    : binding_(binding),
      bindingMethodHandler_(binding->methodCallHandler()),
      bindingDisplayMediaHandler_(binding->displayMediaHandler()),
      backend_(std::move(backend)),
      outputs_(std::move(outputs)) {}

Future<Value> CaptureInterception::handleMethodCall(const MethodCall& call) {
  if (call.method == "pldGetCaptureStatus") {
    return makeReadyFuture(capturer_ ? capturer_->captureStatus() : Value());
  }
  if (call.method == "pldSwitchWindowCapture") return switchCapture(call, false);
  if (call.method == "pldSwitchDisplayCapture") return switchCapture(call, true);
  if (call.method == "pldPauseWindowCapture") {
    if (!capturer_) return makeReadyFuture(Value(false));
    Completer<Value> reply;
    // The reply is completed from the capturer's callback, not when pause returns, so the caller
    // waits as long as the capturer does.
    capturer_->pause([reply] { reply.complete(Value(true)); });
    return reply.future();
  }
  auto own = bindingMethodHandler_;
  return own(call);
}

Future<Value> CaptureInterception::switchCapture(const MethodCall& call, bool display) {
  const auto* arguments = call.arguments.ifMap();
  const auto number = nativeSourceNumber(entry(arguments, display ? "displayId" : "windowId"));
  // Thrown before capturer_ is looked at, so a bad id gives this error with or without a track.
  if (!number) throw invalidSource();
  const auto framesPerSecond = frameRateArgument(entry(arguments, "frameRate"));
  if (!capturer_) throw notPrepared();
  Completer<Value> reply;
  auto completion = [reply](std::exception_ptr error) {
    if (error) {
      reply.completeError(captureFailed("window_capture_switch_failed", error));
    } else {
      reply.complete(Value(true));
    }
  };
  if (display) {
    // The rate goes on as read; unlike handleDisplayMedia, this path doesn't call clampFrameRate.
    capturer_->switchToDisplay(*number, framesPerSecond, std::move(completion));
  } else {
    capturer_->switchToWindow(*number, framesPerSecond, std::move(completion));
  }
  return reply.future();
}

Future<Value> CaptureInterception::handleDisplayMedia(const ValueMap& constraints) {
  const auto* video = constraints.get("video").ifMap();
  const auto* sourceType = entry(video, "pldSourceType").ifString();
  const bool standby = sourceType && *sourceType == "window-standby";
  const bool window = sourceType && *sourceType == "window";
  const bool display = sourceType && *sourceType == "display";
  if (!standby && !window && !display) {
    auto own = bindingDisplayMediaHandler_;
    return own(constraints);
  }
  // Checked before the device id is read, so a second request gets this error even when its id is
  // bad too.
  if (capturer_ || trackReserved_) throw alreadyPrepared();
  std::optional<std::uint32_t> number;
  if (!standby) {
    number = nativeSourceNumber(entry(entry(video, "deviceId").ifMap(), "exact"));
    if (!number) throw invalidSource();
  }
  const auto framesPerSecond = frameRateArgument(entry(entry(video, "mandatory").ifMap(), "frameRate"));

  const std::string streamId = randomUuidText();
  const std::string trackId = randomUuidText();
  auto capturer = WindowCapturer::create(backend_, std::make_shared<rtc::VideoTrackSource>(), outputs_);
  Completer<Value> reply;
  // Set before starting: if the start called back at once, setting it afterwards would undo the
  // callback's clearing and block later requests.
  trackReserved_ = true;
  if (standby) {
    capturer->startStandbyFrames();
    registerReusableTrack(capturer, streamId, trackId, reply);
    return reply.future();
  }
  // The callback keeps the interception and the new capturer alive while the start is pending;
  // capturer_ isn't set until it succeeds.
  auto self = shared_from_this();
  auto started = [self, capturer, streamId, trackId, reply](std::exception_ptr error) {
    if (error) {
      self->trackReserved_ = false;
      reply.completeError(captureFailed("window_capture_start_failed", error));
      return;
    }
    self->registerReusableTrack(capturer, streamId, trackId, reply);
  };
  const int clamped = clampFrameRate(framesPerSecond);
  if (display) {
    capturer->switchToDisplay(*number, clamped, std::move(started));
  } else {
    capturer->startWindow(*number, clamped, std::move(started));
  }
  return reply.future();
}

void CaptureInterception::registerReusableTrack(const std::shared_ptr<WindowCapturer>& capturer,
                                                const std::string& streamId, const std::string& trackId,
                                                Completer<Value> reply) {
  trackReserved_ = false;
  // The binding may have been destroyed while the start was pending; the running capturer then has
  // no track to stop it, so it is stopped here.
  auto binding = binding_.lock();
  if (!binding) {
    capturer->stop([] {});
    reply.completeError(std::make_exception_ptr(MissingPluginException("The WebRTC binding is gone")));
    return;
  }
  auto stream = binding->createLocalStream(streamId);
  stream->addTrack(binding->createLocalVideoTrack(trackId, capturer->source()));
  capturer_ = capturer;
  std::weak_ptr<CaptureInterception> weak = weak_from_this();
  Loop* loop = &Loop::current();
  // The handler holds the capturer strongly but the interception weakly, and posts to the loop
  // that was current at registration, so registration must run on the loop thread.
  binding->setTrackStopHandler(trackId, [weak, capturer, loop](std::function<void()> done) {
    // The stop may complete on a capture thread; the reusable capturer is
    // cleared on the loop, which reads it, before the binding hears of it.
    capturer->stop([weak, capturer, loop, done = std::move(done)] {
      loop->post([weak, capturer, done] {
        auto self = weak.lock();
        // The comparison keeps a late stop from clearing a newer capturer; done runs even when the
        // interception is gone.
        if (self && self->capturer_ == capturer) self->capturer_.reset();
        done();
      });
    });
  });
  // Last, so the ids in the reply can already be looked up in the binding and a stop of the track
  // finds its handler.
  reply.complete(Value(rtc::displayMediaReply(*stream)));
}

}  // namespace orvane::native::capture
