// What the capturer needs of the desktop: the shareable content (the windows
// and displays that may be captured) and streams of frames from one source.
// The X11 implementation lives in ../x11, a fake for tests in ../fake.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "rtc/video_frame.h"

namespace orvane::native::capture {

// One capturable window or display. A window's size is its frame in points;
// a display's is its area in pixels. x and y place a display on the screen.
struct ShareableSource {
  std::uint32_t id = 0;
  bool display = false;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct ShareableContent {
  std::vector<ShareableSource> windows;
  std::vector<ShareableSource> displays;
};

// The size of the frames a stream makes and their pace.
struct StreamConfiguration {
  int width = 0;
  int height = 0;
  int framesPerSecond = 30;
  // The pointer is drawn into the frames.
  bool showsCursor = true;
};

// Where the content lies in a frame: the content rectangle in frame pixels
// and the factor the content was scaled by to fit.
struct FrameInformation {
  std::optional<double> contentX;
  std::optional<double> contentY;
  std::optional<double> contentWidth;
  std::optional<double> contentHeight;
  std::optional<double> contentScale;
  std::optional<double> scaleFactor;
};

struct CapturedFrame {
  rtc::VideoFrame frame;
  // Incomplete frames (a grab that failed half-way) are not delivered.
  bool complete = true;
  FrameInformation information;
  // Capture time on the monotonic clock in nanoseconds, when known.
  std::optional<std::int64_t> presentationNs;
};

class CaptureStream;

// Receives a stream's frames (on the stream's capture thread) and its end
// when it stops by itself (on any thread).
class CaptureStreamOutput {
 public:
  virtual ~CaptureStreamOutput() = default;
  virtual void streamDidOutputFrame(const CaptureStream& stream, const CapturedFrame& frame) = 0;
  virtual void streamDidStop(const CaptureStream& stream) = 0;
};

class CaptureStream {
 public:
  using StartCompletion = std::function<void(std::exception_ptr error)>;
  using StopCompletion = std::function<void()>;

  virtual ~CaptureStream() = default;
  // Starts the frames; done is called once, on any thread, with none or the
  // reason the stream did not start.
  virtual void start(StartCompletion done) = 0;
  // Tells the stream to stop and to release what it holds; done is called
  // once that has happened, on any thread. Never blocks the caller; a
  // second stop completes once the first has.
  virtual void stop(StopCompletion done) = 0;
  // Asks for a fresh frame, also of an unchanged picture, as soon as the
  // stream's frame rate allows. Any thread; never blocks.
  virtual void requestFrame() = 0;
};

class CaptureBackend {
 public:
  using ContentCompletion = std::function<void(std::optional<ShareableContent> content, std::exception_ptr error)>;

  virtual ~CaptureBackend() = default;
  // Reads the shareable content; done is called once, on any thread.
  virtual void shareableContent(ContentCompletion done) = 0;
  // A stream of the source, not yet started, that reports to output. Throws
  // when the output cannot be attached.
  virtual std::shared_ptr<CaptureStream> makeStream(const ShareableSource& source,
                                                    const StreamConfiguration& configuration,
                                                    std::weak_ptr<CaptureStreamOutput> output) = 0;
};

}  // namespace orvane::native::capture
