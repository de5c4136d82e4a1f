#include "native/host_bridge/x11/testing/users_keyboard.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "native/host_bridge/x11/testing/users_device.h"

namespace orvane::native::x11::testing {

UsersKeyboard::UsersKeyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())),
      keyboard_(openUsersDevice(display_, XISlaveKeyboard)) {}

UsersKeyboard::~UsersKeyboard() {
  if (keyboard_ != nullptr) XCloseDevice(display_, keyboard_);
  XCloseDisplay(display_);
}

void UsersKeyboard::chord(const std::vector<unsigned int>& codes) {
  for (unsigned int code : codes) XTestFakeDeviceKeyEvent(display_, keyboard_, code, True, nullptr, 0, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    XTestFakeDeviceKeyEvent(display_, keyboard_, *it, False, nullptr, 0, CurrentTime);
  }
  XSync(display_, False);
}

}  // namespace orvane::native::x11::testing
