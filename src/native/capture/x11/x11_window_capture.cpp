/*
 * Fills the backend's settings from two environment variables, and puts an X11CaptureBackend
 * behind the binding's capture interception with whatever settings the caller passes.
 */
#include "native/capture/x11/x11_window_capture.h"

#include <cstdlib>
#include <string_view>

namespace orvane::native::capture {

X11CaptureBackendSettings x11CaptureSettingsFromEnvironment() {
  X11CaptureBackendSettings settings;
  // An empty DISPLAY counts as unset: displayName stays none.
  if (const char* display = std::getenv("DISPLAY"); display && display[0]) settings.displayName = display;
  // Just the exact value "1" selects the timer; "true" or an empty value keeps the default pacing.
  if (const char* timer = std::getenv("ORVANE_CAPTURE_TIMER"); timer && std::string_view(timer) == "1") {
    settings.pacing.mode = CapturePacing::timer;
  }
  return settings;
}

std::shared_ptr<CaptureInterception> registerX11WindowCapture(const std::shared_ptr<rtc::RtcBinding>& binding,
                                                              X11CaptureBackendSettings settings,
                                                              CaptureOutputs outputs) {
  return CaptureInterception::install(binding, std::make_shared<X11CaptureBackend>(std::move(settings)),
                                      std::move(outputs));
}

}  // namespace orvane::native::capture
