#include "native/host_bridge/x11/screen_saver_monitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>

namespace orvane::native::x11 {
namespace {

constexpr int kPollMillis = 100;

}  // namespace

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
  XScreenSaverSelectInput(display, root, ScreenSaverNotifyMask);
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info != nullptr && XScreenSaverQueryInfo(display, root, info)) {
    sink("screens-sleep", info->state == ScreenSaverOn);
  }
  if (info != nullptr) XFree(info);
  thread_ = std::thread([this, display, eventBase, sink = std::move(sink)] {
    while (!stopping_) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == eventBase + ScreenSaverNotify) {
          auto* notify = reinterpret_cast<XScreenSaverNotifyEvent*>(&event);
          sink("screens-sleep", notify->state == ScreenSaverOn);
        }
      }
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, kPollMillis);
    }
    XCloseDisplay(display);
  });
}

void ScreenSaverMonitor::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace orvane::native::x11
