// A capture controller stand-in with one real video track, for tests that
// run the session over the real engine: feed the track with a frame pusher.
// Every capture reuses that track in place.
#pragma once

#include <memory>

#include "rtc/media_stream.h"
#include "session/webrtc/session_video_capture.h"

namespace orvane::session::testing {

class PushedVideoCapture final : public SessionVideoCapture {
 public:
  PushedVideoCapture() {
    stream = std::make_shared<rtc::MediaStream>("standby");
    track = std::make_shared<rtc::MediaStreamTrack>("standby-track", "video",
                                                    std::make_shared<rtc::VideoTrackSource>(), false);
    stream->addTrack(track);
  }
  Future<SessionStandbyStream> prepareStandbyStream() override {
    return makeReadyFuture(SessionStandbyStream{++owner, stream});
  }
  Future<SessionCaptureResult> capture(protocol::RemoteSource, std::function<bool()>) override {
    return makeReadyFuture(SessionCaptureResult{stream, true});
  }
  Future<void> stopCapture() override { return makeReadyFuture(); }
  std::shared_ptr<rtc::MediaStream> activeStream() const override { return stream; }
  std::shared_ptr<rtc::MediaStream> reusableStream() const override { return stream; }
  Future<void> dispose(std::uint64_t) override { return makeReadyFuture(); }

  std::shared_ptr<rtc::MediaStream> stream;
  std::shared_ptr<rtc::MediaStreamTrack> track;
  std::uint64_t owner = 0;
};

}  // namespace orvane::session::testing
