// What the input poster tells its keymap guard before each change of the
// keyboard map: a key code and the keysym it lends it, in a record of a
// fixed size (a write of one is never split on a pipe).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

namespace orvane::native::x11 {

struct LentKey {
  unsigned int code = 0;
  std::uint32_t keysym = 0;
};

inline constexpr std::size_t kLentKeyRecordSize = 8;
using LentKeyRecord = std::array<std::byte, kLentKeyRecordSize>;

enum class LentKeyError {
  // Outside X's key codes, 8 to 255.
  keyCodeOutOfRange,
  // NoSymbol, or above the largest keysym X has (29 bits).
  keysymOutOfRange,
};

LentKeyRecord encodeLentKey(const LentKey& key);
std::variant<LentKey, LentKeyError> decodeLentKey(std::span<const std::byte, kLentKeyRecordSize> record);
const char* describe(LentKeyError error);

}  // namespace orvane::native::x11
