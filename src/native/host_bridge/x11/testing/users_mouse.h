// The user's own mouse: the X server's pointer device beside the phone's
// XTest one, moved and clicked through XTest's device requests (no pointer
// device can be made here). For the integration tests and the input
// benchmark.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <string>
#include <utility>

namespace orvane::native::x11::testing {

// Where the server shows the pointer on the root window, and the buttons
// it has taken as down.
struct PointerState {
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
};
PointerState pointerOf(Display* display);

class UsersMouse {
 public:
  explicit UsersMouse(const std::string& display);
  ~UsersMouse();
  UsersMouse(const UsersMouse&) = delete;
  UsersMouse& operator=(const UsersMouse&) = delete;

  bool found() const { return mouse_ != nullptr; }
  void move(int x, int y);
  // Moves there and clicks the first button.
  void click(int x, int y);
  // Where the server shows the pointer.
  std::pair<int, int> position();

 private:
  Display* display_;
  XDevice* mouse_ = nullptr;
};

}  // namespace orvane::native::x11::testing
