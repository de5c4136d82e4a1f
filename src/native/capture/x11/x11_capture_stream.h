// A stream of frames from one window or display of the X server, read on its
// own capture thread over its own connection: a window through its composite
// pixmap, a display as its area of the root window, both through one
// persistent shared-memory segment, with the pointer drawn in from XFixes.
// The thread holds the stream until it has released the connection and the
// segment, which it does as soon as it is told to stop.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "native/capture/capturer/capture_backend.h"

namespace orvane::native::capture {

class X11CaptureStream final : public CaptureStream, public std::enable_shared_from_this<X11CaptureStream> {
 public:
  X11CaptureStream(std::optional<std::string> displayName, ShareableSource source, StreamConfiguration configuration,
                   std::weak_ptr<CaptureStreamOutput> output);

  void start(StartCompletion done) override;
  void stop(StopCompletion done) override;

 private:
  class Grabber;
  void run(StartCompletion done);
  // Waits until the next frame is due; false once a stop was asked for.
  bool waitForNextFrame(std::chrono::steady_clock::time_point due);
  void finish();

  std::optional<std::string> displayName_;
  ShareableSource source_;
  StreamConfiguration configuration_;
  std::weak_ptr<CaptureStreamOutput> output_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  bool stopRequested_ = false;
  bool finished_ = false;
  std::vector<StopCompletion> stopWaiters_;
};

}  // namespace orvane::native::capture
