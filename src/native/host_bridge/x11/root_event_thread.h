// A thread that reads the events of an X connection of its own and hands
// each to a handler, until it is stopped; then it closes the connection.
// For watches of the root window whose changes come as X events.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <thread>

namespace orvane::native::x11 {

class RootEventThread {
 public:
  RootEventThread() = default;
  ~RootEventThread() { stop(); }
  RootEventThread(const RootEventThread&) = delete;
  RootEventThread& operator=(const RootEventThread&) = delete;

  // Takes the display over; onEvent runs on the thread.
  void start(Display* display, std::function<void(const XEvent&)> onEvent);
  // Returns once the thread has ended (at most one wait for events later).
  void stop();

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orvane::native::x11
