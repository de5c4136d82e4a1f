/*
 * Keeps the newest frame of one video track for polling. setSrcObject hangs a Sink on the stream's
 * first video source, the source fills it on the producer's thread, and the read methods copy from
 * it. initialize must come first, and a disposed renderer cannot be initialized again.
 */
#include "rtc/video_renderer.h"

#include "core/errors.h"

namespace orvane::rtc {

class VideoRenderer::Sink final : public VideoSink {
 public:
  void onFrame(const VideoFrame& frame) override {
    std::lock_guard lock(mutex_);
    // Copies the frame's fields and a shared pointer, not the pixels, so the producer is held up
    // only briefly.
    latest_ = frame;
    ++count_;
  }
  std::optional<VideoFrame> latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
  }
  std::uint64_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<VideoFrame> latest_;
  std::uint64_t count_ = 0;
};

VideoRenderer::VideoRenderer() = default;

VideoRenderer::~VideoRenderer() { detach(); }

Future<void> VideoRenderer::initialize() {
  if (disposed_) throw StateError("The renderer is disposed");
  initialized_ = true;
  return makeReadyFuture();
}

void VideoRenderer::setSrcObject(std::shared_ptr<MediaStream> stream) {
  if (!initialized_ || disposed_) throw StateError("The renderer is not initialized");
  detach();
  stream_ = std::move(stream);
  if (!stream_) return;
  auto video = stream_->videoTracks();
  if (video.empty()) return;
  source_ = video.front()->source();
  // A new sink per source starts without a frame and at count 0. A late frame from the old source
  // lands in the old sink.
  sink_ = std::make_shared<Sink>();
  source_->addSink(sink_);
}

Future<void> VideoRenderer::dispose() {
  detach();
  stream_.reset();
  disposed_ = true;
  initialized_ = false;
  return makeReadyFuture();
}

std::optional<VideoFrame> VideoRenderer::latestFrame() const {
  return sink_ ? sink_->latest() : std::nullopt;
}

std::uint64_t VideoRenderer::framesReceived() const { return sink_ ? sink_->count() : 0; }

void VideoRenderer::detach() {
  // Needs both pointers, so it comes before the resets; a second detach does nothing.
  if (source_ && sink_) source_->removeSink(sink_.get());
  source_.reset();
  sink_.reset();
}

}  // namespace orvane::rtc
