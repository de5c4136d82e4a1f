// The emergency stop: Control+Alt+Super+Escape grabbed on the root window
// through the program's own X connection, whatever other modifiers are down
// (lock keys, or keys the phone holds pressed), and read beside the grab
// from the raw key events of the user's own keyboards, which neither a key
// the phone holds down nor another client's keyboard grab can hide. Each
// press (not each auto-repeat) calls the handler once, on the loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/asio_loop.h"

namespace orvane::shell {

class EmergencyHotKey {
 public:
  // Grabs the chord; a hot key whose available() is false when the display
  // cannot be opened, a modifier is missing from the keyboard, or another
  // client already holds the chord.
  static std::unique_ptr<EmergencyHotKey> grab(AsioLoop& loop, const std::optional<std::string>& displayName,
                                               std::function<void()> onPress);
  ~EmergencyHotKey();
  EmergencyHotKey(const EmergencyHotKey&) = delete;
  EmergencyHotKey& operator=(const EmergencyHotKey&) = delete;

  bool available() const;

 private:
  struct Impl;
  explicit EmergencyHotKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::shell
