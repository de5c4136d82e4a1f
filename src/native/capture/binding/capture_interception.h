// The capture side of the WebRTC binding: handlers put in front of the
// binding's own that answer the four capture methods ("pldGetCaptureStatus",
// "pldSwitchWindowCapture", "pldSwitchDisplayCapture",
// "pldPauseWindowCapture") and the display-media requests whose "video" map
// carries "pldSourceType" ("window", "window-standby", "display"). Such a
// request creates the one reusable video track over a new capturer's source;
// the track is entered in the binding only once its capture has started.
// Every other call reaches the binding's handlers unchanged.
//
// Channel errors: "window_capture_invalid_source", "window_capture_not_prepared",
// "window_capture_switch_failed", "window_capture_already_prepared",
// "window_capture_start_failed" (the last two carry the capture error's
// description as details). Argument errors are checked before the state.
#pragma once

#include <memory>
#include <string>

#include "core/async/future.h"
#include "native/capture/capturer/capture_backend.h"
#include "native/capture/capturer/window_capturer.h"
#include "rtc/rtc_binding.h"

namespace orvane::native::capture {

class CaptureInterception : public std::enable_shared_from_this<CaptureInterception> {
 public:
  // Puts the interception in front of the binding's handlers. When the
  // binding lacks either handler nothing is intercepted, the log line
  // "PLD X11 window capture override was not installed" is written and the
  // result is null. Loop thread.
  static std::shared_ptr<CaptureInterception> install(const std::shared_ptr<rtc::RtcBinding>& binding,
                                                      std::shared_ptr<CaptureBackend> backend, CaptureOutputs outputs);

  // The reusable track's capturer, or null when there is no reusable track.
  const std::shared_ptr<WindowCapturer>& capturer() const { return capturer_; }

 private:
  CaptureInterception(const std::shared_ptr<rtc::RtcBinding>& binding, std::shared_ptr<CaptureBackend> backend,
                      CaptureOutputs outputs);

  Future<Value> handleMethodCall(const MethodCall& call);
  Future<Value> handleDisplayMedia(const ValueMap& constraints);
  Future<Value> switchCapture(const MethodCall& call, bool display);
  void registerReusableTrack(const std::shared_ptr<WindowCapturer>& capturer, const std::string& streamId,
                             const std::string& trackId, Completer<Value> reply);

  std::weak_ptr<rtc::RtcBinding> binding_;
  rtc::RtcBinding::MethodHandler bindingMethodHandler_;
  rtc::RtcBinding::DisplayMediaHandler bindingDisplayMediaHandler_;
  std::shared_ptr<CaptureBackend> backend_;
  CaptureOutputs outputs_;
  std::shared_ptr<WindowCapturer> capturer_;
  // Set from an accepted display-media request until its track is registered
  // or its start has failed: a second request meanwhile is refused.
  bool trackReserved_ = false;
};

// A random UUID in its 36-character upper-case text form.
std::string randomUuidText();

}  // namespace orvane::native::capture
