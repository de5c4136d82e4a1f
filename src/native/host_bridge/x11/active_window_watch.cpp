#include "native/host_bridge/x11/active_window_watch.h"

#include <X11/Xlib.h>
#include <poll.h>

namespace orvane::native::x11 {
namespace {

// How often the thread looks whether it is to stop.
constexpr int kStopCheckMillis = 100;

}  // namespace

ActiveWindowWatch::ActiveWindowWatch(const char* displayName, std::function<void()> onChange) {
  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) return;
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  XFlush(display);
  thread_ = std::thread([this, display, active, onChange = std::move(onChange)] {
    while (!stopping_) {
      bool changed = false;
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == active) changed = true;
      }
      if (changed) onChange();
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, kStopCheckMillis);
    }
    XCloseDisplay(display);
  });
}

ActiveWindowWatch::~ActiveWindowWatch() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace orvane::native::x11
