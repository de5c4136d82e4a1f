/*
 * Packs a lent key into two 32-bit words, code first and keysym second, and unpacks it with a
 * range check on both. Only decoding checks: encodeLentKey writes whatever it is given.
 */
#include "native/host_bridge/x11/keymap_guard_record.h"

#include <cstring>

namespace orvane::native::x11 {
namespace {

constexpr std::uint32_t kMinKeyCode = 8;
constexpr std::uint32_t kMaxKeyCode = 255;
constexpr std::uint32_t kMaxKeysym = 0x1fffffff;

}  // namespace

// Both ends are one machine's processes: the words go in its own order.
LentKeyRecord encodeLentKey(const LentKey& key) {
  const std::uint32_t words[2] = {key.code, key.keysym};
  LentKeyRecord record;
  std::memcpy(record.data(), words, sizeof words);
  return record;
}

std::variant<LentKey, LentKeyError> decodeLentKey(std::span<const std::byte, kLentKeyRecordSize> record) {
  std::uint32_t words[2];
  std::memcpy(words, record.data(), sizeof words);
  // The code is tested first, so a record with both words wrong, such as 7 and 0, reports
  // keyCodeOutOfRange.
  if (words[0] < kMinKeyCode || words[0] > kMaxKeyCode) return LentKeyError::keyCodeOutOfRange;
  if (words[1] == 0 || words[1] > kMaxKeysym) return LentKeyError::keysymOutOfRange;
  return LentKey{words[0], words[1]};
}

const char* describe(LentKeyError error) {
  switch (error) {
    case LentKeyError::keyCodeOutOfRange:
      return "key code out of range";
    case LentKeyError::keysymOutOfRange:
      return "keysym out of range";
  }
  // Reached only by a value that is none of the enumerators, as each of them returns above.
  return "unknown error";
}

}  // namespace orvane::native::x11
