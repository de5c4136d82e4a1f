// A stream of frames from one window or display of the X server, read on its
// own capture thread over its own connection: a window through its composite
// pixmap, a display as its area of the root window, both through one
// persistent shared-memory segment, with the pointer drawn in from XFixes.
// Frames are paced by the server's DAMAGE reports, or by a fixed timer where
// the server lacks DAMAGE or the timer is asked for (see FramePacer).
// The thread holds the stream until it has released the connection and the
// segment, which it does as soon as it is told to stop.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "native/capture/capturer/capture_backend.h"
#include "native/capture/x11/frame_pacer.h"

namespace orvane::native::capture {

class X11CaptureStream final : public CaptureStream, public std::enable_shared_from_this<X11CaptureStream> {
 public:
  X11CaptureStream(std::optional<std::string> displayName, ShareableSource source, StreamConfiguration configuration,
                   FramePacing pacing, std::weak_ptr<CaptureStreamOutput> output);
  ~X11CaptureStream() override;

  void start(StartCompletion done) override;
  void stop(StopCompletion done) override;
  void requestFrame() override;

 private:
  class Grabber;
  // What other threads asked of the capture thread since it last looked.
  struct Asked {
    bool stop = false;
    bool frame = false;
  };

  void run(StartCompletion done);
  Asked takeAsked();
  // Wakes the capture thread.
  void wake();
  // Sleeps until the time, input on the X connection or a wake-up.
  void sleepUntil(FramePacer::Clock::time_point until, int connectionFd);
  void finish();

  std::optional<std::string> displayName_;
  ShareableSource source_;
  StreamConfiguration configuration_;
  FramePacing pacing_;
  std::weak_ptr<CaptureStreamOutput> output_;
  // An eventfd.
  int wakeFd_ = -1;

  std::mutex mutex_;
  bool running_ = false;
  bool stopRequested_ = false;
  bool frameRequested_ = false;
  bool finished_ = false;
  std::vector<StopCompletion> stopWaiters_;
};

}  // namespace orvane::native::capture
