// The local preview: shows the first video track of the stream it is given.
// The window's drawing code polls latestFrame() on its own schedule.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/async/future.h"
#include "rtc/media_stream.h"

namespace orvane::rtc {

class VideoRenderer {
 public:
  VideoRenderer();
  ~VideoRenderer();

  Future<void> initialize();
  bool initialized() const { return initialized_; }
  // None detaches. StateError before initialize or after dispose.
  void setSrcObject(std::shared_ptr<MediaStream> stream);
  const std::shared_ptr<MediaStream>& srcObject() const { return stream_; }
  Future<void> dispose();

  // The last frame of the current source (none after a source change).
  std::optional<VideoFrame> latestFrame() const;
  std::uint64_t framesReceived() const;

 private:
  class Sink;
  void detach();

  bool initialized_ = false;
  bool disposed_ = false;
  std::shared_ptr<MediaStream> stream_;
  std::shared_ptr<VideoTrackSource> source_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace orvane::rtc
