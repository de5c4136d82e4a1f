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
  // Presses the keys in order and releases them in the reverse order, but
  // only while another client (the window manager) holds a passive grab of
  // the last key with the modifiers: the check and the presses are made
  // under one grab of the server, so that the window manager cannot let go
  // of its grab in between (it does for a moment on every change of the
  // keyboard map, to grab its keys anew). False, with nothing pressed, when
  // no client holds that grab.
  bool chordIntoGrab(const std::vector<unsigned int>& codes, unsigned int modifiers);

 private:
  Display* display_;
  XDevice* keyboard_ = nullptr;
};

}  // namespace orvane::native::x11::testing
