#include "native/host_bridge/x11/lent_keys.h"

#include <X11/XKBlib.h>

#include <algorithm>

namespace orvane::native::x11 {
namespace {

// Sends the keys from first to last in one request, those between them as
// the map was read, and frees the map. The server is not grabbed between
// the reading and the change: a grab holds up every other client. The
// request changes one device alone (the XTest keyboard, whose map the
// master keyboard takes): the clients are told of that device's change and
// the master's, not again for each keyboard device.
bool changeKeys(Display* display, XkbDescPtr keyboard, unsigned int first, unsigned int last) {
  XkbMapChangesRec changed{};
  changed.changed = XkbKeySymsMask;
  changed.first_key_sym = static_cast<KeyCode>(first);
  changed.num_key_syms = static_cast<unsigned char>(last - first + 1);
  const bool ok = XkbChangeMap(display, keyboard, &changed);
  XkbFreeKeyboard(keyboard, 0, True);
  return ok;
}

}  // namespace

bool lendKeysyms(Display* display, unsigned int device, const std::map<unsigned int, std::uint32_t>& keysyms) {
  if (keysyms.empty()) return true;
  XkbDescPtr keyboard = XkbGetMap(display, XkbKeySymsMask, device);
  if (keyboard == nullptr) return false;
  for (const auto& [code, keysym] : keysyms) {
    KeySym* syms = XkbResizeKeySyms(keyboard, static_cast<int>(code), 1);
    if (syms == nullptr) {
      XkbFreeKeyboard(keyboard, 0, True);
      return false;
    }
    syms[0] = keysym;
    XkbSymMapRec& key = keyboard->map->key_sym_map[code];
    key.kt_index[0] = XkbOneLevelIndex;
    key.group_info = XkbSetGroupInfo(1, XkbWrapIntoRange, 0);
    key.width = 1;
  }
  return changeKeys(display, keyboard, keysyms.begin()->first, keysyms.rbegin()->first);
}

bool giveBackLentKeys(Display* display, unsigned int device, const LentKeysyms& lent) {
  if (lent.empty()) return true;
  XkbDescPtr keyboard = XkbGetMap(display, XkbKeySymsMask, device);
  if (keyboard == nullptr) return false;
  unsigned int first = 0;
  unsigned int last = 0;
  for (const auto& [code, keysyms] : lent) {
    if (code < keyboard->min_key_code || code > keyboard->max_key_code) continue;
    // A lent keysym is the key's one keysym, on one level of one group.
    if (XkbKeyNumSyms(keyboard, code) != 1 ||
        std::find(keysyms.begin(), keysyms.end(), XkbKeySymsPtr(keyboard, code)[0]) == keysyms.end()) {
      continue;
    }
    // As the codes that type nothing are at start: no group, no keysym.
    XkbResizeKeySyms(keyboard, static_cast<int>(code), 0);
    XkbSymMapRec& key = keyboard->map->key_sym_map[code];
    std::fill(std::begin(key.kt_index), std::end(key.kt_index), 0);
    key.group_info = 0;
    key.width = 0;
    if (first == 0) first = code;
    last = code;
  }
  if (first == 0) {
    XkbFreeKeyboard(keyboard, 0, True);
    return true;
  }
  return changeKeys(display, keyboard, first, last);
}

}  // namespace orvane::native::x11
