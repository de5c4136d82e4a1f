// The phone's key codes (the virtual key numbers of its host platform's
// keyboard) mapped to X keysyms.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orvane::native {

std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode);

// The modifier keys a key event's flags press with it (the left Shift,
// Control and Alt keysyms), in the order they go down. Command presses
// Control; Caps Lock presses nothing.
std::vector<std::uint32_t> modifierKeysyms(std::uint32_t flags);

}  // namespace orvane::native
