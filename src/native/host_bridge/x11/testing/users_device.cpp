/*
 * Searches the server's XInput2 device list for a match, then opens it through the older XInput
 * call, whose XDevice handle is the form XTest's device requests take.
 */
#include "native/host_bridge/x11/testing/users_device.h"

#include <X11/extensions/XInput2.h>

#include <string_view>

namespace orvane::native::x11::testing {

XDevice* openUsersDevice(Display* display, int use) {
  XDevice* device = nullptr;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count && device == nullptr; ++i) {
    // If XOpenDevice gives null, the loop goes on to the next match.
    if (info[i].use == use && std::string_view(info[i].name).find("XTEST") == std::string_view::npos) {
      device = XOpenDevice(display, info[i].deviceid);
    }
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  return device;
}

}  // namespace orvane::native::x11::testing
