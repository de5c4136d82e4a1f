// Raw video frames and the thread-safe fan-out that carries them from a
// producer (the capture side, or a decoder) to every consumer (encoders of
// peer connections, the local preview).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/value.h"

namespace orvane::rtc {

enum class PixelFormat { i420, nv12, bgrx };

struct VideoFrame {
  PixelFormat format = PixelFormat::i420;
  int width = 0;
  int height = 0;
  std::int64_t timestampNs = 0;
  // Shared, never written after the frame is made: consumers on other
  // threads keep it alive as long as they need it. A producer may fill the
  // same bytes again for a later frame once every holder has let go.
  std::shared_ptr<const Bytes> data;
};

// Bytes one frame of the format needs (even sizes for the 4:2:0 formats).
std::size_t frameByteSize(PixelFormat format, int width, int height);

// A frame filled with black (Y 0, chroma 128 for the YUV formats).
VideoFrame makeBlackFrame(PixelFormat format, int width, int height, std::int64_t timestampNs);

class VideoSink {
 public:
  virtual ~VideoSink() = default;
  // Called on the producer's thread; must not block.
  virtual void onFrame(const VideoFrame& frame) = 0;
};

class VideoTrackSource {
 public:
  // Any thread. Frames of a size that does not match the format are dropped.
  void pushFrame(const VideoFrame& frame);
  void addSink(const std::shared_ptr<VideoSink>& sink);
  void removeSink(const VideoSink* sink);
  std::uint64_t framesPushed() const;

  // A consumer that has to start a key frame (the far end lost the picture,
  // or a paused sender resumes) asks the producer for a fresh frame, which
  // a producer that sends only changes would not send otherwise. Both any
  // thread; the handler runs on the asking thread and must not block.
  void setKeyFrameRequestHandler(std::function<void()> handler);
  void requestKeyFrame();

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<VideoSink>> sinks_;
  std::function<void()> keyFrameRequestHandler_;
  std::uint64_t framesPushed_ = 0;
};

}  // namespace orvane::rtc
