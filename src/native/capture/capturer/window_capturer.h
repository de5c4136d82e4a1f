// The capturer behind the one reusable video track: captures one window or
// one display through a capture backend and hands every frame to the track's
// source; while nothing is captured it keeps the track alive with black
// standby frames.
//
// Operations (start or switch, pause, stop) run on the loop thread. Every one
// begins a new generation; a step that continues an older generation does
// nothing, or completes its own caller with "Window capture was stopped."
// Frames arrive on the stream's capture thread; the standby frames are made
// on the loop. Both reach the source only under the delivery lock, which an
// operation also takes while it changes what may be delivered: once an
// operation has begun, no frame of the previous source is pushed. A
// key-frame request on the track's source (from any thread) asks the current
// stream for a fresh frame.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/async/loop.h"
#include "core/async/timer.h"
#include "core/value.h"
#include "native/capture/capturer/capture_backend.h"
#include "rtc/video_frame.h"

namespace orvane::native::capture {

inline constexpr Duration kOperationWatchdog = std::chrono::seconds(10);
inline constexpr Duration kFirstFrameTimeout = std::chrono::seconds(5);
inline constexpr Duration kStandbyFramePeriod = std::chrono::milliseconds(200);
inline constexpr int kStandbyFrameWidth = 640;
inline constexpr int kStandbyFrameHeight = 360;

// Where the capturer's lines go: the "PLD " log lines, and the frame
// metadata lines (standard error in production).
struct CaptureOutputs {
  std::function<void(const std::string&)> log;
  std::function<void(const std::string&)> metadata;
  // Monotonic time in nanoseconds for frames that carry none.
  std::function<std::int64_t()> monotonicNs;

  // The system log, standard error and the steady clock.
  static CaptureOutputs system();
};

class WindowCapturer final : public CaptureStreamOutput, public std::enable_shared_from_this<WindowCapturer> {
 public:
  using Completion = std::function<void(std::exception_ptr error)>;

  // Loop thread. Frames go to source.
  static std::shared_ptr<WindowCapturer> create(std::shared_ptr<CaptureBackend> backend,
                                                std::shared_ptr<rtc::VideoTrackSource> source, CaptureOutputs outputs);
  ~WindowCapturer() override;
  WindowCapturer(const WindowCapturer&) = delete;
  WindowCapturer& operator=(const WindowCapturer&) = delete;

  const std::shared_ptr<rtc::VideoTrackSource>& source() const { return source_; }

  // Starts or switches to a window or a display. completion runs once on the
  // loop: none once the stream has started (the first frame may still be
  // outstanding), else the error.
  void startWindow(std::uint32_t windowId, std::int64_t framesPerSecond, Completion completion);
  void switchToWindow(std::uint32_t windowId, std::int64_t framesPerSecond, Completion completion);
  void switchToDisplay(std::uint32_t displayId, std::int64_t framesPerSecond, Completion completion);
  // Stops the stream and switches to standby frames; completion on the loop.
  void pause(std::function<void()> completion);
  // Stops everything for good; completion on the thread on which the stream
  // reports its stop, or at once when there is none.
  void stop(std::function<void()> completion);

  // The status map {"schemaVersion", "generation", "state", "sourceId",
  // "failureReason"}, read as one snapshot.
  Value captureStatus() const;

  // Standby frames: at once, then every 200 ms until stopped. Loop thread.
  void startStandbyFrames();
  void stopStandbyFrames();
  bool standbyFramesRunning() const { return standbyTimer_.isActive(); }

  // CaptureStreamOutput.
  void streamDidOutputFrame(const CaptureStream& stream, const CapturedFrame& frame) override;
  void streamDidStop(const CaptureStream& stream) override;

 private:
  struct Operation;

  WindowCapturer(std::shared_ptr<CaptureBackend> backend, std::shared_ptr<rtc::VideoTrackSource> source,
                 CaptureOutputs outputs);

  void switchToSource(std::uint32_t id, bool display, std::int64_t framesPerSecond, Completion completion);
  std::uint64_t beginOperation(bool stopped);
  bool isCurrentOperation(std::uint64_t generation) const;
  void failCapture(std::uint64_t generation, const char* reason);
  void awaitFirstFrame(std::uint64_t generation);
  void finish(const std::shared_ptr<Operation>& operation, std::exception_ptr error);
  void onWatchdog(const std::shared_ptr<Operation>& operation);
  void onShareableContent(const std::shared_ptr<Operation>& operation, std::optional<ShareableContent> content,
                          std::exception_ptr error);
  void installStream(const std::shared_ptr<Operation>& operation);
  void onStreamStarted(const std::shared_ptr<Operation>& operation, const std::shared_ptr<CaptureStream>& stream,
                       std::exception_ptr error);
  std::shared_ptr<CaptureStream> takeStream();
  void deliverStandbyFrame();
  void requestFreshFrame();
  void post(std::function<void()> task);
  // Through the outputs, when they have a log / a clock.
  void log(const std::string& line) const;
  std::int64_t monotonicNs() const;

  std::shared_ptr<CaptureBackend> backend_;
  std::shared_ptr<rtc::VideoTrackSource> source_;
  CaptureOutputs outputs_;
  Loop& loop_;

  // Held across the last check of a frame and its push, and by every change
  // of what may be delivered. Taken before mutex_, never after it.
  mutable std::mutex deliveryMutex_;
  // Guards the fields below; held only for short groups of reads and writes.
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  bool stopped_ = false;
  std::optional<std::string> state_;
  std::optional<std::string> sourceId_;
  std::optional<std::string> failureReason_;
  bool firstFrameEligible_ = false;
  bool deliveredFirstFrame_ = false;
  std::optional<ValueMap> lastFrameMetadata_;
  std::shared_ptr<CaptureStream> stream_;
  std::uint32_t windowId_ = 0;
  std::uint32_t displayId_ = 0;
  bool standbyActive_ = false;

  // Loop thread only.
  Timer standbyTimer_;
  Timer firstFrameTimer_;
};

}  // namespace orvane::native::capture
