#include "rtc/media_stream.h"

namespace orvane::rtc {

MediaStreamTrack::MediaStreamTrack(std::string id, std::string kind, std::shared_ptr<VideoTrackSource> source,
                                   bool remote)
    : id_(std::move(id)), kind_(std::move(kind)), source_(std::move(source)), remote_(remote) {}

Future<void> MediaStreamTrack::stop() {
  if (ended_) return makeReadyFuture();
  ended_ = true;
  auto handler = std::exchange(stopHandler_, nullptr);
  if (!handler) return makeReadyFuture();
  return handler();
}

std::vector<std::shared_ptr<MediaStreamTrack>> MediaStream::videoTracks() const {
  std::vector<std::shared_ptr<MediaStreamTrack>> video;
  for (const auto& track : tracks_) {
    if (track->kind() == "video") video.push_back(track);
  }
  return video;
}

void MediaStream::addTrack(std::shared_ptr<MediaStreamTrack> track) { tracks_.push_back(std::move(track)); }

Future<void> MediaStream::dispose() {
  if (disposed_) return makeReadyFuture();
  disposed_ = true;
  auto hook = std::exchange(disposeHook_, nullptr);
  if (!hook) return makeReadyFuture();
  return hook();
}

}  // namespace orvane::rtc
