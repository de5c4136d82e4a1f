// The input poster's side of the keymap guard (keymap_guard_main.cpp): a
// process of its own that gives the lent key codes back when this process
// ends without doing so. Not thread-safe: the poster calls it under its
// lock.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "native/host_bridge/x11/keymap_guard_record.h"
#include "platform/files.h"

namespace orvane::native::x11 {

class KeymapGuard {
 public:
  // Starts the guard for the XKB device on the display; when it cannot be
  // started, says so on standard error, and the keys lent are given back
  // only when the poster ends normally.
  KeymapGuard(const std::string& display, unsigned int device);
  // Ends the pipe, which ends the guard, and reaps it.
  ~KeymapGuard();
  KeymapGuard(const KeymapGuard&) = delete;
  KeymapGuard& operator=(const KeymapGuard&) = delete;

  // Tells the guard, before the map changes, that the codes are lent the
  // keysyms. Never waits: records the pipe has no room for (the guard is
  // stopped) are dropped, and those keysyms are not given back by it.
  void lend(const std::vector<LentKey>& keys);

 private:
  pid_t pid_ = -1;
  platform::UniqueFd pipe_;
};

}  // namespace orvane::native::x11
