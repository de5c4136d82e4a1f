// Changes of the window manager's active window (_NET_ACTIVE_WINDOW on the
// root window), reported from a thread and an X connection of the watch's
// own until it is destroyed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace orvane::native::x11 {

class ActiveWindowWatch {
 public:
  // Reports nothing when the display cannot be opened (nullptr: $DISPLAY).
  ActiveWindowWatch(const char* displayName, std::function<void()> onChange);
  ~ActiveWindowWatch();
  ActiveWindowWatch(const ActiveWindowWatch&) = delete;
  ActiveWindowWatch& operator=(const ActiveWindowWatch&) = delete;

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orvane::native::x11
