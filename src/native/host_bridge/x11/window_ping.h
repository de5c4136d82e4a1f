// Asks a window's program whether it has read the events sent to it so far,
// as a window manager asks whether it still answers: a _NET_WM_PING client
// message, which a program answers in turn with the events before it (GTK
// and Qt answer it where they translate the events, in order). The input
// layer asks before a key code that typed characters changes its keysym: a
// program that reads a key after the change (Xlib reads the new map when it
// looks the key up, not when the key was typed) reads another character.
// On an X connection of its own, so that the wait neither holds up the
// posts on the input connection nor has its answer taken for one of their
// events. Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace orvane::native::x11 {

class X11Connection;

class WindowPing {
 public:
  // Opens the display (nullptr: $DISPLAY); throws StateError when it cannot.
  explicit WindowPing(const char* displayName);
  ~WindowPing();
  WindowPing(const WindowPing&) = delete;
  WindowPing& operator=(const WindowPing&) = delete;

  // Waits until the program of the window has answered a ping sent now, for
  // at most kAnswerWait, or no later than paced when the last ping it was
  // sent went unanswered. Returns at once when the program does not list
  // _NET_WM_PING among its protocols or the window is gone. Whether it
  // answered.
  bool awaitReading(unsigned long window, std::chrono::steady_clock::time_point paced);

 private:
  std::mutex mutex_;
  std::unique_ptr<X11Connection> connection_;
  // Tells the answers to this connection's pings apart: each ping carries
  // the next one in place of a time.
  long stamp_ = 0;
  // A window whose program let its last ping go unanswered.
  std::optional<unsigned long> unanswered_;
};

}  // namespace orvane::native::x11
