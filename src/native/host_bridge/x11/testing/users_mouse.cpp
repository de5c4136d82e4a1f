/*
 * Moves and clicks a real pointer device over a display connection the object owns, and reads back
 * where the server has the pointer. Both actions end in XSync, so the server has processed them by
 * the time they return, even for a reader on another connection. They pass the device on without
 * testing it, so found() has to be true first.
 */
#include "native/host_bridge/x11/testing/users_mouse.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "native/host_bridge/x11/testing/users_device.h"

namespace orvane::native::x11::testing {

PointerState pointerOf(Display* display) {
  PointerState state;
  Window root = 0;
  Window child = 0;
  int windowX = 0;
  int windowY = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &state.x, &state.y, &windowX, &windowY,
                &state.mask);
  return state;
}

UsersMouse::UsersMouse(const std::string& display) : display_(XOpenDisplay(display.c_str())),
      mouse_(openUsersDevice(display_, XISlavePointer)) {}

UsersMouse::~UsersMouse() {
  if (mouse_ != nullptr) XCloseDevice(display_, mouse_);
  XCloseDisplay(display_);
}

void UsersMouse::move(int x, int y) {
  int axes[] = {x, y};
  // False makes the axes absolute, starting at axis 0. The last argument is a delay, and
  // CurrentTime is 0, so nothing waits.
  XTestFakeDeviceMotionEvent(display_, mouse_, False, 0, axes, 2, CurrentTime);
  XSync(display_, False);
}

void UsersMouse::click(int x, int y) {
  int axes[] = {x, y};
  XTestFakeDeviceMotionEvent(display_, mouse_, False, 0, axes, 2, CurrentTime);
  // The motion is queued first, so that the press lands at the new place.
  XTestFakeDeviceButtonEvent(display_, mouse_, 1, True, axes, 2, CurrentTime);
  XTestFakeDeviceButtonEvent(display_, mouse_, 1, False, axes, 2, CurrentTime);
  XSync(display_, False);
}

std::pair<int, int> UsersMouse::position() {
  const PointerState pointer = pointerOf(display_);
  return {pointer.x, pointer.y};
}

}  // namespace orvane::native::x11::testing
