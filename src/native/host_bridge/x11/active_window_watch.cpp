/*
 * Turns property changes on the root window into calls of onChange, made on the thread behind
 * events_, which takes over the connection opened here.
 */
#include "native/host_bridge/x11/active_window_watch.h"

#include <X11/Xlib.h>

namespace orvane::native::x11 {

ActiveWindowWatch::ActiveWindowWatch(const char* displayName, std::function<void()> onChange) {
  Display* display = XOpenDisplay(displayName);
  if (display == nullptr) return;
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  XFlush(display);
  events_.start(display, [active, onChange = std::move(onChange)](const XEvent& event) {
    // The mask selects every property of the root window, so the others are dropped here.
    if (event.type == PropertyNotify && event.xproperty.atom == active) onChange();
  });
}

}  // namespace orvane::native::x11
