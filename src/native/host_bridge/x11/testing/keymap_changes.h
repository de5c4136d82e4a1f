// Counts the changes of the master keyboard's map as the display's clients
// are told of them (a window manager re-reads the map and grabs its keys
// anew for each): the map changed, or taken from another keyboard device.
// On a connection of its own; for the integration tests and the input
// benchmark.
#pragma once

#include <X11/Xlib.h>

#include <map>
#include <string>
#include <vector>

namespace orvane::native::x11::testing {

class KeymapChanges {
 public:
  explicit KeymapChanges(const std::string& display);
  ~KeymapChanges();
  KeymapChanges(const KeymapChanges&) = delete;
  KeymapChanges& operator=(const KeymapChanges&) = delete;

  // The changes told so far.
  int count();
  // Key codes without keysyms: those the bridge can lend.
  int emptyKeycodes();
  // Whether no key types the keysym without a modifier.
  bool lacks(KeySym keysym);
  // The keysyms of every key code that has any, as the master keyboard has
  // them now.
  std::map<int, std::vector<KeySym>> keysyms();

 private:
  Display* display_;
  int xkbEvent_ = 0;
  unsigned int master_ = 0;
  int count_ = 0;
};

}  // namespace orvane::native::x11::testing
