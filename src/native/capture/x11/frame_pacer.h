// When a capture stream reads its next frame.
#pragma once

#include <chrono>
#include <optional>

namespace orvane::native::capture {

enum class CapturePacing {
  // A frame once the picture has changed (the server's DAMAGE reports it,
  // or the pointer moved over it) and the minimum frame interval has passed
  // since the last read; changes that come sooner are gathered into that
  // frame. An unchanged picture is read once an idle period, and as soon as
  // the interval allows when a consumer asks for a fresh frame.
  damage,
  // A frame every frame interval, changed or not: where the server lacks
  // DAMAGE, and when asked for (to compare the two).
  timer,
};

struct FramePacing {
  CapturePacing mode = CapturePacing::damage;
  // How often an unchanged picture is read again, so that a consumer that
  // joins or recovers gets a picture.
  std::chrono::steady_clock::duration idlePeriod = std::chrono::seconds(1);
};

// Not thread-safe: the capture thread owns it.
class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // The first read is due at start.
  FramePacer(FramePacing pacing, int framesPerSecond, Clock::time_point start);

  Clock::duration interval() const { return interval_; }
  // The picture changed, or a consumer asked for a fresh frame (the timer
  // reads at every interval anyway).
  void changed();
  // When the next read is due; at or before now: at once.
  Clock::time_point due() const;
  // A read began at the time, whether or not it gave a frame.
  void readAt(Clock::time_point at);

 private:
  FramePacing pacing_;
  Clock::duration interval_;
  // The timer's next tick.
  Clock::time_point tick_;
  // With damage: when the last read began, and whether the picture changed
  // since.
  std::optional<Clock::time_point> lastRead_;
  bool changed_ = false;
};

}  // namespace orvane::native::capture
