#include "native/capture/x11/x11_window_capture.h"

#include <malloc.h>

#include <cstdlib>
#include <string_view>

namespace orvane::native::capture {
namespace {

// Below this size the allocator serves a request from its heaps, above it
// from pages of their own, which go back to the system when freed. glibc
// starts at this size and raises it to the size of each such block freed,
// up to 32 MiB: after the first frame was freed, every later frame (a few
// MiB, allocated on the capture thread, freed on the encoder's) came from
// the capture thread's heap, whose freed frames stay resident. Setting it
// keeps glibc's starting value and turns the raising off.
constexpr int kOwnPagesFrom = 128 * 1024;

}  // namespace

X11CaptureBackendSettings x11CaptureSettingsFromEnvironment() {
  X11CaptureBackendSettings settings;
  if (const char* display = std::getenv("DISPLAY"); display && display[0]) settings.displayName = display;
  if (const char* timer = std::getenv("ORVANE_CAPTURE_TIMER"); timer && std::string_view(timer) == "1") {
    settings.pacing.mode = CapturePacing::timer;
  }
  return settings;
}

std::shared_ptr<CaptureInterception> registerX11WindowCapture(const std::shared_ptr<rtc::RtcBinding>& binding,
                                                              X11CaptureBackendSettings settings,
                                                              CaptureOutputs outputs) {
  mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
  return CaptureInterception::install(binding, std::make_shared<X11CaptureBackend>(std::move(settings)),
                                      std::move(outputs));
}

}  // namespace orvane::native::capture
