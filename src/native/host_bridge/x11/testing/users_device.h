// The user's own devices in the integration tests: the X server's devices
// beside the phone's XTest ones, driven through XTest's device requests (no
// device can be made here).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

namespace orvane::native::x11::testing {

// Opens the first slave device of the use (XISlavePointer or
// XISlaveKeyboard) that is not an XTest one; nullptr when there is none.
XDevice* openUsersDevice(Display* display, int use);

}  // namespace orvane::native::x11::testing
