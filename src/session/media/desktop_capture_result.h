// What a capture gives and how the native capturer reports a failed one.
#pragma once

#include <memory>
#include <string>

#include "rtc/media_stream.h"

namespace orvane::session {

struct DesktopCaptureResult {
  // The media stream that now carries the source.
  std::shared_ptr<rtc::MediaStream> stream;
  // True when the reusable track was switched in place, false when a new
  // display-media request produced the stream.
  bool reusedStandby = false;
};

struct DesktopCaptureFailure {
  // The active RemoteSource id.
  std::string sourceId;
  // "first-frame-timeout", "stream-stopped", "capture-operation-failed" or
  // "operation-timeout".
  std::string failureReason;
  friend bool operator==(const DesktopCaptureFailure&, const DesktopCaptureFailure&) = default;
};

}  // namespace orvane::session
