/*
 * Works out frame sizes, makes black frames and passes each accepted frame to the sinks that are
 * still alive. A source holds its sinks weakly and guards its state with one mutex. Sinks and the
 * key frame handler are called after that mutex is released, so they may call back into the source
 * without a deadlock.
 */
#include "rtc/video_frame.h"

#include <algorithm>
#include <cstring>

namespace orvane::rtc {

std::size_t frameByteSize(PixelFormat format, int width, int height) {
  // Tested before the casts, which would turn a negative size into a huge one.
  if (width <= 0 || height <= 0) return 0;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  switch (format) {
    case PixelFormat::bgrx:
      return w * h * 4;
    case PixelFormat::i420:
    case PixelFormat::nv12:
      // Chroma sides round up: 5x3 needs 15 luma bytes plus 2 * (3 * 2) chroma bytes, 27 in all.
      return w * h + 2 * (((w + 1) / 2) * ((h + 1) / 2));
  }
  return 0;
}

VideoFrame makeBlackFrame(PixelFormat format, int width, int height, std::int64_t timestampNs) {
  auto bytes = std::make_shared<Bytes>(frameByteSize(format, width, height), 0);
  if (format != PixelFormat::bgrx) {
    const auto luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Chroma follows the luma in both YUV formats, so one fill serves both: 320x240 has 76,800
    // zeros, then 38,400 bytes of 128.
    std::fill(bytes->begin() + static_cast<std::ptrdiff_t>(luma), bytes->end(), 128);
  }
  return VideoFrame{format, width, height, timestampNs, std::move(bytes)};
}

void VideoTrackSource::pushFrame(const VideoFrame& frame) {
  if (!frame.data || frame.data->size() != frameByteSize(frame.format, frame.width, frame.height)) return;
  // These strong references keep a sink alive through its onFrame. A sink removed meanwhile can
  // therefore still get this one frame.
  std::vector<std::shared_ptr<VideoSink>> live;
  {
    std::lock_guard lock(mutex_);
    ++framesPushed_;
    std::erase_if(sinks_, [](const std::weak_ptr<VideoSink>& weak) { return weak.expired(); });
    for (auto& weak : sinks_) {
      if (auto sink = weak.lock()) live.push_back(std::move(sink));
    }
  }
  for (auto& sink : live) sink->onFrame(frame);
}

void VideoTrackSource::addSink(const std::shared_ptr<VideoSink>& sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(sink);
}

void VideoTrackSource::removeSink(const VideoSink* sink) {
  std::lock_guard lock(mutex_);
  // Drops all entries of a sink that was added more than once, and expired ones as well.
  std::erase_if(sinks_, [sink](const std::weak_ptr<VideoSink>& weak) {
    auto locked = weak.lock();
    return !locked || locked.get() == sink;
  });
}

std::uint64_t VideoTrackSource::framesPushed() const {
  std::lock_guard lock(mutex_);
  return framesPushed_;
}

void VideoTrackSource::setKeyFrameRequestHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  keyFrameRequestHandler_ = std::move(handler);
}

void VideoTrackSource::requestKeyFrame() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = keyFrameRequestHandler_;
  }
  if (handler) handler();
}

}  // namespace orvane::rtc
