#include "native/host_bridge/input/wheel_notches.h"

namespace orvane::native {
namespace {

// Adds pixels to the remainder of one axis and takes the whole clicks out.
std::int64_t takeNotches(std::int64_t& remainder, std::int32_t pixels) {
  if ((remainder > 0 && pixels < 0) || (remainder < 0 && pixels > 0)) remainder = 0;
  remainder += pixels;
  // Division truncates toward zero: the remainder keeps the sign of the
  // scroll.
  const std::int64_t notches = remainder / WheelNotches::kPixelsPerNotch;
  remainder -= notches * WheelNotches::kPixelsPerNotch;
  return notches;
}

}  // namespace

WheelNotches::Notches WheelNotches::scroll(const std::string& sourceId, std::int32_t pixelsY,
                                           std::int32_t pixelsX) {
  if (sourceId != sourceId_) {
    reset();
    sourceId_ = sourceId;
  }
  return Notches{takeNotches(remainderY_, pixelsY), takeNotches(remainderX_, pixelsX)};
}

void WheelNotches::reset() {
  remainderY_ = 0;
  remainderX_ = 0;
}

}  // namespace orvane::native
