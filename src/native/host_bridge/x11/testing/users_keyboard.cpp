#include "native/host_bridge/x11/testing/users_keyboard.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <string_view>

namespace orvane::native::x11::testing {

UsersKeyboard::UsersKeyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display_, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    if (info[i].use == XISlaveKeyboard && std::string_view(info[i].name).find("XTEST") == std::string_view::npos) {
      keyboard_ = XOpenDevice(display_, info[i].deviceid);
      break;
    }
  }
  XIFreeDeviceInfo(info);
}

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
