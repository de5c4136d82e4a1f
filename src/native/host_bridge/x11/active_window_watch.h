// Changes of the window manager's active window (_NET_ACTIVE_WINDOW on the
// root window), reported from a thread and an X connection of the watch's
// own until it is destroyed.
#pragma once

#include <functional>

#include "native/host_bridge/x11/root_event_thread.h"

namespace orvane::native::x11 {

class ActiveWindowWatch {
 public:
  // Reports nothing when the display cannot be opened (nullptr: $DISPLAY).
  ActiveWindowWatch(const char* displayName, std::function<void()> onChange);
  ActiveWindowWatch(const ActiveWindowWatch&) = delete;
  ActiveWindowWatch& operator=(const ActiveWindowWatch&) = delete;

 private:
  RootEventThread events_;
};

}  // namespace orvane::native::x11
