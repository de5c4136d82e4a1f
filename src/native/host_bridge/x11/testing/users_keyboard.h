// The user's own keyboard: the X server's keyboard device beside the
// phone's XTest one, pressed through XTest's device requests (no keyboard
// device can be made here). For the integration tests.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <string>
#include <vector>

namespace orvane::native::x11::testing {

class UsersKeyboard {
 public:
  explicit UsersKeyboard(const std::string& display);
  ~UsersKeyboard();
  UsersKeyboard(const UsersKeyboard&) = delete;
  UsersKeyboard& operator=(const UsersKeyboard&) = delete;

  bool found() const { return keyboard_ != nullptr; }
  // Presses the keys in order and releases them in the reverse order.
  void chord(const std::vector<unsigned int>& codes);

 private:
  Display* display_;
  XDevice* keyboard_ = nullptr;
};

}  // namespace orvane::native::x11::testing
