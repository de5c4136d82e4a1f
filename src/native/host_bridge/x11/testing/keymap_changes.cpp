/*
 * Opens a display connection of its own, subscribes to XKB notifications and tallies those of the
 * master keyboard. Nothing is counted in the background: events queue on the connection until
 * count() drains them, and the total never resets, so a caller compares two readings. The keysym
 * queries read the keyboard map over the same connection and leave the tally alone.
 */
#include "native/host_bridge/x11/testing/keymap_changes.h"

#include <X11/XKBlib.h>

namespace orvane::native::x11::testing {

KeymapChanges::KeymapChanges(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  int opcode = 0;
  int error = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  XkbQueryExtension(display_, &opcode, &xkbEvent_, &error, &major, &minor);
  XkbDescPtr keyboard = XkbGetMap(display_, XkbKeySymsMask, XkbUseCoreKbd);
  // XkbUseCoreKbd is only an alias in requests, while events carry the real device id, so the id
  // is taken from the reply for count() to compare.
  master_ = keyboard->device_spec;
  XkbFreeKeyboard(keyboard, 0, True);
  XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbMapNotify, XkbKeySymsMask, XkbKeySymsMask);
  XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbNewKeyboardNotify, XkbNKN_KeycodesMask, XkbNKN_KeycodesMask);
  // Once this returns the server has the selections, so a change another client makes afterwards
  // is counted.
  XSync(display_, False);
}

KeymapChanges::~KeymapChanges() { XCloseDisplay(display_); }

int KeymapChanges::count() {
  // The round trip brings in the notifications the server sent before it.
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    const auto& xkb = reinterpret_cast<XkbEvent&>(event);
    // XKB events share one event type and differ in xkb_type; those of other devices are dropped.
    if (event.type == xkbEvent_ && xkb.any.device == master_ &&
        (xkb.any.xkb_type == XkbMapNotify || xkb.any.xkb_type == XkbNewKeyboardNotify)) {
      ++count_;
    }
  }
  return count_;
}

int KeymapChanges::emptyKeycodes() {
  int minimum = 0;
  int maximum = 0;
  XDisplayKeycodes(display_, &minimum, &maximum);
  return maximum - minimum + 1 - static_cast<int>(keysyms().size());
}

std::map<int, std::vector<KeySym>> KeymapChanges::keysyms() {
  int minimum = 0;
  int maximum = 0;
  XDisplayKeycodes(display_, &minimum, &maximum);
  int perCode = 0;
  KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minimum), maximum - minimum + 1, &perCode);
  std::map<int, std::vector<KeySym>> keysyms;
  for (int code = minimum; code <= maximum; ++code) {
    // The map is one flat array with perCode entries per key code: with minimum 8 and perCode 7,
    // code 10 takes entries 14 to 20.
    std::vector<KeySym> syms(map + (code - minimum) * perCode, map + (code - minimum + 1) * perCode);
    while (!syms.empty() && syms.back() == NoSymbol) syms.pop_back();
    // Codes left empty get no entry, which emptyKeycodes() relies on when it subtracts the size.
    if (!syms.empty()) keysyms[code] = std::move(syms);
  }
  XFree(map);
  return keysyms;
}

bool KeymapChanges::lacks(KeySym keysym) {
  KeyCode code = XKeysymToKeycode(display_, keysym);
  // The lookup also finds keysyms on shifted levels: XK_A may give the key whose unshifted keysym
  // is XK_a, and then counts as lacking.
  return code == 0 || XkbKeycodeToKeysym(display_, code, 0, 0) != keysym;
}

}  // namespace orvane::native::x11::testing
