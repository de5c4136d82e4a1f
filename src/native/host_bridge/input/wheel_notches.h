// Pixel scroll deltas from the phone turned into clicks of a scroll wheel.
// A click scrolls a fixed distance, so what is short of a click is kept per
// axis and added to the next scroll: a slow scroll of a few pixels at a
// time clicks once every kPixelsPerNotch pixels instead of once per message.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::native {

class WheelNotches {
 public:
  // The distance one click of the wheel scrolls.
  static constexpr std::int64_t kPixelsPerNotch = 40;

  // Signed clicks, with the sign of the pixel deltas.
  struct Notches {
    std::int64_t vertical = 0;
    std::int64_t horizontal = 0;
    friend bool operator==(const Notches&, const Notches&) = default;
  };

  // The whole clicks that the deltas complete. A scroll of another source
  // than the last starts afresh, and so does an axis whose direction turns:
  // what was left over belongs to the scroll before.
  Notches scroll(const std::string& sourceId, std::int32_t pixelsY, std::int32_t pixelsX);
  // Forgets what was left over. The scroll messages carry no end of the
  // phone's gesture: any other input from the phone ends it.
  void reset();

 private:
  std::string sourceId_;
  std::int64_t remainderY_ = 0;
  std::int64_t remainderX_ = 0;
};

}  // namespace orvane::native
