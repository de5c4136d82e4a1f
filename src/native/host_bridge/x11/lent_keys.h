// Lending keysyms to spare key codes and giving them back: the input poster
// lends them as a text needs, and gives them back when it ends; the keymap
// guard gives them back when the poster's process ended without doing so.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <vector>

namespace orvane::native::x11 {

// The keysyms each lent key code may hold from the poster.
using LentKeysyms = std::map<unsigned int, std::vector<unsigned long>>;

// Gives each code its keysym alone, on one level (the keysym whatever
// modifiers the user holds), on the XKB device, in one change of its map.
// False when the map could not be read or changed.
bool lendKeysyms(Display* display, unsigned int device, const std::map<unsigned int, std::uint32_t>& keysyms);

// Leaves the codes that still hold exactly one of the keysyms lent to them
// typing nothing again, on the XKB device they were lent on, in one change
// of its map; a code given another keysym since (by the user, a layout
// switch) keeps it. False when the map could not be read or changed.
bool giveBackLentKeys(Display* display, unsigned int device, const LentKeysyms& lent);

}  // namespace orvane::native::x11
