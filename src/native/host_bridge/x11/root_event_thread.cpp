/*
 * Runs a thread that hands X events to a callback until it is told to stop. The display belongs to
 * that thread once start is called: the thread closes it on its way out, and stop waits for that.
 */
#include "native/host_bridge/x11/root_event_thread.h"

#include <poll.h>

namespace orvane::native::x11 {
namespace {

// How often the thread looks whether it is to stop.
constexpr int kStopCheckMillis = 100;

}  // namespace

void RootEventThread::start(Display* display, std::function<void(const XEvent&)> onEvent) {
  thread_ = std::thread([this, display, onEvent = std::move(onEvent)] {
    while (!stopping_) {
      // Events Xlib has already read into its queue are drained before poll, which watches only
      // the socket and would not wake for them.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        onEvent(event);
      }
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, kStopCheckMillis);
    }
    XCloseDisplay(display);
  });
}

void RootEventThread::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace orvane::native::x11
