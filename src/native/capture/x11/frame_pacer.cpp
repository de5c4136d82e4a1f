/*
 * Computes the next read time from the last read, or from a running tick in timer mode; callers
 * report each read through readAt(), which moves that time on.
 */
#include "native/capture/x11/frame_pacer.h"

#include <algorithm>

namespace orvane::native::capture {

FramePacer::FramePacer(FramePacing pacing, int framesPerSecond, Clock::time_point start)
    : pacing_(pacing),
      interval_(std::chrono::nanoseconds(1'000'000'000LL / std::max(1, framesPerSecond))),
      tick_(start) {}

void FramePacer::changed() { changed_ = true; }

FramePacer::Clock::time_point FramePacer::due() const {
  if (pacing_.mode == CapturePacing::timer || !lastRead_) return tick_;
  // The larger of the two keeps a short idle period from exceeding the frame rate.
  return *lastRead_ + (changed_ ? interval_ : std::max(interval_, pacing_.idlePeriod));
}

void FramePacer::readAt(Clock::time_point at) {
  if (pacing_.mode == CapturePacing::timer) {
    tick_ += interval_;
    // A slow read skips ticks instead of catching up in a burst.
    if (tick_ < at) tick_ = at + interval_;
    return;
  }
  lastRead_ = at;
  changed_ = false;
}

}  // namespace orvane::native::capture
