// Giving back the key codes a text lent keysyms to: shared by the input
// poster, which gives them back when it ends, and the keymap guard, which
// does when the poster's process ended without doing so.
#pragma once

#include <X11/Xlib.h>

#include <map>
#include <vector>

namespace orvane::native::x11 {

// The keysyms each lent key code may hold from the poster.
using LentKeysyms = std::map<unsigned int, std::vector<unsigned long>>;

// Leaves the codes that still hold exactly one of the keysyms lent to them
// typing nothing again, on the XKB device they were lent on, in one change
// of its map; a code given another keysym since (by the user, a layout
// switch) keeps it. False when the map could not be read or changed.
bool giveBackLentKeys(Display* display, unsigned int device, const LentKeysyms& lent);

}  // namespace orvane::native::x11
