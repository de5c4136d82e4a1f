#include "native/host_bridge/x11/lent_keys.h"

#include <X11/XKBlib.h>

#include <algorithm>

namespace orvane::native::x11 {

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
  bool ok = true;
  if (first != 0) {
    // The codes between the first and the last go as just read.
    XkbMapChangesRec changed{};
    changed.changed = XkbKeySymsMask;
    changed.first_key_sym = static_cast<KeyCode>(first);
    changed.num_key_syms = static_cast<unsigned char>(last - first + 1);
    ok = XkbChangeMap(display, keyboard, &changed);
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return ok;
}

}  // namespace orvane::native::x11
