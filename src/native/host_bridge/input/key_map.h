// The phone's key codes (the virtual key numbers of its host platform's
// keyboard) and the characters of its texts, mapped to X keysyms.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::native {

std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode);

// The modifier keys a key event's flags press with the key keysym (the left
// Shift, Control and Alt keysyms), in the order they go down. Command
// presses Control. Caps Lock presses Shift with a letter and nothing with
// any other key: the Caps Lock key itself would toggle the lock and leave it
// on after the key. keysym 0 stands for no key in particular.
std::vector<std::uint32_t> modifierKeysyms(std::uint32_t flags, std::uint32_t keysym = 0);

// The keysyms that type a text, one per character: a CR LF pair, a lone CR
// and a lone LF are each one Return, a tab is Tab. nullopt when the text is
// not UTF-8 or holds another control character (C0, DEL, C1), which no key
// types.
std::optional<std::vector<std::uint32_t>> textKeysyms(std::string_view text);

}  // namespace orvane::native
