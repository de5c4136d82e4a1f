// The phone's key codes (the virtual key numbers of its host platform's
// keyboard) mapped to X keysyms.
#pragma once

#include <cstdint>
#include <optional>

namespace orvane::native {

std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode);

}  // namespace orvane::native
