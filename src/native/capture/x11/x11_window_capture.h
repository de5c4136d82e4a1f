// Window and display capture on this desktop, registered on the WebRTC
// binding: the X11 backend behind the binding's capture interception.
#pragma once

#include <memory>

#include "native/capture/binding/capture_interception.h"
#include "native/capture/x11/x11_capture_backend.h"
#include "rtc/rtc_binding.h"

namespace orvane::native::capture {

// DISPLAY, when set; ORVANE_CAPTURE_TIMER=1 reads frames on the fixed timer
// instead of following damage (to compare the two).
X11CaptureBackendSettings x11CaptureSettingsFromEnvironment();

// Puts the capture interception in front of the binding's handlers (null,
// with its log line, when the binding lacks one). Loop thread.
std::shared_ptr<CaptureInterception> registerX11WindowCapture(const std::shared_ptr<rtc::RtcBinding>& binding,
                                                              X11CaptureBackendSettings settings,
                                                              CaptureOutputs outputs = CaptureOutputs::system());

}  // namespace orvane::native::capture
