/*
 * Checks modifierKeysyms against a table of flag and keysym pairs. Each case compares the whole
 * vector, so the order of the modifiers counts as much as which ones are there.
 */
#include "native/host_bridge/input/key_map.h"

#include <gtest/gtest.h>

#include "native/host_bridge/desktop/desktop.h"

namespace orvane::native {
namespace {

TEST(ModifierKeysymsTest, FlagsPressTheirModifierKeysAndCapsLockShiftsLetters) {
  constexpr std::uint32_t kShiftL = 0xffe1;
  constexpr std::uint32_t kControlL = 0xffe3;
  constexpr std::uint32_t kAltL = 0xffe9;
  constexpr std::uint32_t kReturn = 0xff0d;
  // Two flags that lead to the same key press it once. With every flag set and 'a', five flags
  // give three keysyms: Shift and Caps Lock share the left Shift, Control and Command share the
  // left Control.
  struct Case {
    const char* what;
    std::uint32_t flags;
    std::uint32_t keysym;
    std::vector<std::uint32_t> expected;
  } cases[] = {
      {"Caps Lock with a letter", kModifierCapsLock, 'a', {kShiftL}},
      {"Caps Lock with the last letter", kModifierCapsLock, 'z', {kShiftL}},
      {"Caps Lock with a digit", kModifierCapsLock, '1', {}},
      {"Caps Lock with Return", kModifierCapsLock, kReturn, {}},
      {"Caps Lock and Shift with a letter", kModifierCapsLock | kModifierShift, 'q', {kShiftL}},
      {"Caps Lock and Control with a letter", kModifierCapsLock | kModifierControl, 'c', {kShiftL, kControlL}},
      {"Shift with a digit", kModifierShift, '1', {kShiftL}},
      {"every flag", kModifierShift | kModifierControl | kModifierOption | kModifierCommand | kModifierCapsLock,
       'a', {kShiftL, kControlL, kAltL}},
      {"Command alone", kModifierCommand, 'v', {kControlL}},
      {"no flags", 0, 'a', {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modifierKeysyms(c.flags, c.keysym), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace orvane::native
