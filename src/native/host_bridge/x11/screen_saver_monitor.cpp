/*
 * Turns X screen saver notices into "screens-sleep" reports. start() reports the present state on
 * the caller's thread, then gives the connection to events_, whose thread reports later changes
 * until stop().
 */
#include "native/host_bridge/x11/screen_saver_monitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace orvane::native::x11 {
ScreenSaverMonitor::ScreenSaverMonitor(std::string displayName) : displayName_(std::move(displayName)) {}

ScreenSaverMonitor::~ScreenSaverMonitor() { stop(); }

void ScreenSaverMonitor::start(Sink sink) {
  Display* display = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
  if (display == nullptr) return;
  int eventBase = 0;
  int errorBase = 0;
  if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
    XCloseDisplay(display);
    return;
  }
  Window root = DefaultRootWindow(display);
  // Selected before the state is queried, so that a change between the two still arrives as an
  // event.
  XScreenSaverSelectInput(display, root, ScreenSaverNotifyMask);
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info != nullptr && XScreenSaverQueryInfo(display, root, info)) {
    sink("screens-sleep", info->state == ScreenSaverOn);
  }
  if (info != nullptr) XFree(info);
  events_.start(display, [eventBase, sink = std::move(sink)](const XEvent& event) {
    // The server assigns the extension's event numbers from eventBase, so the constant is only an
    // offset.
    if (event.type == eventBase + ScreenSaverNotify) {
      const auto* notify = reinterpret_cast<const XScreenSaverNotifyEvent*>(&event);
      sink("screens-sleep", notify->state == ScreenSaverOn);
    }
  });
}

void ScreenSaverMonitor::stop() { events_.stop(); }

}  // namespace orvane::native::x11
