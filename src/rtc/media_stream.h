// Media streams and tracks. A local video track carries the frames its
// source receives; a remote one carries what the engine decodes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "rtc/video_frame.h"

namespace orvane::rtc {

class MediaStreamTrack {
 public:
  using StopHandler = std::function<Future<void>()>;

  MediaStreamTrack(std::string id, std::string kind, std::shared_ptr<VideoTrackSource> source, bool remote);

  const std::string& id() const { return id_; }
  const std::string& kind() const { return kind_; }
  // The label is the id, as the binding reports it.
  const std::string& label() const { return id_; }
  bool remote() const { return remote_; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // "live" until stopped, then "ended".
  std::string readyState() const { return ended_ ? "ended" : "live"; }
  // Where the frames of a video track arrive; never null for video.
  const std::shared_ptr<VideoTrackSource>& source() const { return source_; }

  // Runs the stop handler once (the capture side stops its capturer) and
  // ends the track; later calls complete at once.
  Future<void> stop();
  void setStopHandler(StopHandler handler) { stopHandler_ = std::move(handler); }

 private:
  std::string id_;
  std::string kind_;
  std::shared_ptr<VideoTrackSource> source_;
  bool remote_;
  bool enabled_ = true;
  bool ended_ = false;
  StopHandler stopHandler_;
};

class MediaStream {
 public:
  explicit MediaStream(std::string id) : id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  const std::vector<std::shared_ptr<MediaStreamTrack>>& tracks() const { return tracks_; }
  std::vector<std::shared_ptr<MediaStreamTrack>> videoTracks() const;
  void addTrack(std::shared_ptr<MediaStreamTrack> track);

  // Releases the stream; runs the dispose hook once and completes when the
  // hook's work (stopping the stream's tracks, for a local stream) has.
  Future<void> dispose();
  void setDisposeHook(std::function<Future<void>()> hook) { disposeHook_ = std::move(hook); }
  bool disposed() const { return disposed_; }

 private:
  std::string id_;
  std::vector<std::shared_ptr<MediaStreamTrack>> tracks_;
  std::function<Future<void>()> disposeHook_;
  bool disposed_ = false;
};

}  // namespace orvane::rtc
