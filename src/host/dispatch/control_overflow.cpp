#include "host/dispatch/control_overflow.h"

namespace orvane::host {

// The first byte of an entry holds whether it is a release, six bits of the
// difference (zigzag coded, so that a step back is as short as a step on)
// and whether more follow; the rest of the difference, then a release's
// target, follow seven bits a byte.
void ControlOverflow::put(std::int64_t sequence, bool isRelease) {
  const std::uint64_t step = static_cast<std::uint64_t>(sequence) - static_cast<std::uint64_t>(lastPut_);
  std::uint64_t zigzag = (step << 1) ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(step) >> 63);
  lastPut_ = sequence;
  std::uint8_t first = static_cast<std::uint8_t>((isRelease ? 1 : 0) | ((zigzag & 0x3f) << 1));
  zigzag >>= 6;
  if (zigzag != 0) first |= 0x80;
  bytes_.push_back(first);
  if (zigzag != 0) putVarint(zigzag);
}

void ControlOverflow::putVarint(std::uint64_t value) {
  do {
    std::uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    bytes_.push_back(byte);
  } while (value != 0);
}

std::uint64_t ControlOverflow::takeVarint() {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t byte = bytes_[read_++];
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

void ControlOverflow::reject(std::int64_t sequence) { put(sequence, false); }

void ControlOverflow::release(std::int64_t sequence, std::uint32_t target) {
  put(sequence, true);
  putVarint(target);
}

ControlOverflow::Owed ControlOverflow::take() {
  const std::uint8_t first = bytes_[read_++];
  std::uint64_t zigzag = (first >> 1) & 0x3f;
  if ((first & 0x80) != 0) zigzag |= takeVarint() << 6;
  const std::uint64_t step = (zigzag >> 1) ^ (0 - (zigzag & 1));
  lastTaken_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(lastTaken_) + step);
  Owed owed{lastTaken_, std::nullopt};
  if ((first & 1) != 0) owed.releaseOf = static_cast<std::uint32_t>(takeVarint());
  return owed;
}

}  // namespace orvane::host
