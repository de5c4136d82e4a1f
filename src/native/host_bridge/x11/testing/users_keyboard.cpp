/*
 * Presses key chords on a real keyboard device over a display connection the object owns. The
 * chord method tests for another client's key grab by trying to take the same grab itself, and
 * presses only if that is refused. Xlib and xcb calls share one connection here, so the server
 * handles them in the order sent.
 */
#include "native/host_bridge/x11/testing/users_keyboard.h"

#include <X11/extensions/XInput2.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

#include "native/host_bridge/x11/testing/users_device.h"

namespace orvane::native::x11::testing {

UsersKeyboard::UsersKeyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())),
      keyboard_(openUsersDevice(display_, XISlaveKeyboard)) {}

UsersKeyboard::~UsersKeyboard() {
  if (keyboard_ != nullptr) XCloseDevice(display_, keyboard_);
  XCloseDisplay(display_);
}

bool UsersKeyboard::chordIntoGrab(const std::vector<unsigned int>& codes, unsigned int modifiers) {
  if (codes.empty()) return false;
  xcb_connection_t* connection = XGetXCBConnection(display_);
  const xcb_window_t root = DefaultRootWindow(display_);
  // The last code is the key that sets off the grab; the codes before it are expected to produce
  // the modifiers.
  const auto key = static_cast<xcb_keycode_t>(codes.back());
  XGrabServer(display_);
  XFlush(display_);
  // Taken by another client, the grab fails with BadAccess; this client
  // holding it instead means none did.
  xcb_generic_error_t* error = xcb_request_check(
      connection, xcb_grab_key_checked(connection, 0, root, static_cast<std::uint16_t>(modifiers), key,
                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  const bool heldByAnother = error != nullptr && error->error_code == XCB_ACCESS;
  std::free(error);
  if (heldByAnother) {
    for (unsigned int code : codes) XTestFakeDeviceKeyEvent(display_, keyboard_, code, True, nullptr, 0, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
      XTestFakeDeviceKeyEvent(display_, keyboard_, *it, False, nullptr, 0, CurrentTime);
    }
  } else if (error == nullptr) {
    // The trial grab succeeded, so it is given back; kept, it would divert the key to this client.
    XUngrabKey(display_, key, modifiers, root);
  }
  XUngrabServer(display_);
  XSync(display_, False);
  return heldByAnother;
}

}  // namespace orvane::native::x11::testing
