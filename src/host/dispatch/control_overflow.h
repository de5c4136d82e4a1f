// What the control queue owes the messages that found it full, in the order
// they came: a rejection, or the release of a key or button. Each costs one
// to a few bytes until its turn: a sequence number is kept as its difference
// from the one before, in as few bytes as that difference needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvane::host {

class ControlOverflow {
 public:
  struct Owed {
    std::int64_t sequence;
    // The key or button a release lets go of; none for a rejection.
    std::optional<std::uint32_t> releaseOf;

    friend bool operator==(const Owed&, const Owed&) = default;
  };

  void reject(std::int64_t sequence);
  void release(std::int64_t sequence, std::uint32_t target);

  bool empty() const { return read_ == bytes_.size(); }
  // The oldest still owed, which it then no longer holds; only when not empty.
  Owed take();

 private:
  void put(std::int64_t sequence, bool isRelease);
  void putVarint(std::uint64_t value);
  std::uint64_t takeVarint();

  std::vector<std::uint8_t> bytes_;
  std::size_t read_ = 0;
  std::int64_t lastPut_ = 0;
  std::int64_t lastTaken_ = 0;
};

}  // namespace orvane::host
