// The WebRTC binding: the engine's native side as the library reaches it
// through the method channel "orvane/webrtc", and the tables of local media
// the native side registers.
//
// The shell extends the binding by reading the current method-call and
// display-media handlers, installing its own in front of them and passing
// on every call it does not answer (the capture methods and the
// "pldSourceType" requests are the shell's).
//
// Methods the binding answers itself:
//   "getDisplayMedia" {"constraints": map} -> the display-media handler's
//   reply {"streamId", "audioTracks": [...], "videoTracks": [{"id", "kind",
//   "label", "enabled", "remote", "readyState"}]}. The binding's own
//   display-media handler has no capture source and fails with the
//   PlatformException "getDisplayMediaFailed".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "core/channel/method_channel.h"
#include "core/value.h"
#include "rtc/media_stream.h"

namespace orvane::rtc {

class RtcBinding : public std::enable_shared_from_this<RtcBinding> {
 public:
  static constexpr const char* kChannelName = "orvane/webrtc";

  using MethodHandler = std::function<Future<Value>(const MethodCall& call)>;
  using DisplayMediaHandler = std::function<Future<Value>(const ValueMap& constraints)>;
  // Called when the library stops the track; the handler calls done once its
  // capturer has stopped (from any thread: the call is handed to the loop).
  using TrackStopHandler = std::function<void(std::function<void()> done)>;

  // Answers the binding's channel on the executable's endpoint.
  static std::shared_ptr<RtcBinding> create(const std::shared_ptr<Messenger>& nativeEndpoint);

  MethodHandler methodCallHandler() const { return methodHandler_; }
  void setMethodCallHandler(MethodHandler handler) { methodHandler_ = std::move(handler); }
  DisplayMediaHandler displayMediaHandler() const { return displayMediaHandler_; }
  void setDisplayMediaHandler(DisplayMediaHandler handler) { displayMediaHandler_ = std::move(handler); }

  // A new local video track over a new source, entered in the track table.
  std::shared_ptr<MediaStreamTrack> createLocalVideoTrack(const std::string& trackId);
  // The same over a source that a capturer already feeds, so that the track
  // can be entered only once the capture has started.
  std::shared_ptr<MediaStreamTrack> createLocalVideoTrack(const std::string& trackId,
                                                          std::shared_ptr<VideoTrackSource> source);
  // A new stream entered in the stream table; disposing it removes it and
  // stops its tracks, completing once their stop handlers have.
  std::shared_ptr<MediaStream> createLocalStream(const std::string& streamId);
  void setTrackStopHandler(const std::string& trackId, TrackStopHandler handler);

  std::shared_ptr<MediaStream> localStream(const std::string& streamId) const;
  std::shared_ptr<MediaStreamTrack> localTrack(const std::string& trackId) const;

 private:
  RtcBinding() = default;
  Future<Value> handleOwnMethod(const MethodCall& call);
  Future<void> stopTrack(const std::string& trackId);
  static Task<void> stopTracks(std::vector<std::shared_ptr<MediaStreamTrack>> tracks);

  MethodHandler methodHandler_;
  DisplayMediaHandler displayMediaHandler_;
  std::map<std::string, std::shared_ptr<MediaStream>> streams_;
  std::map<std::string, std::shared_ptr<MediaStreamTrack>> tracks_;
  std::map<std::string, TrackStopHandler> stopHandlers_;
};

// The library's side of the binding.
class RtcBindingClient {
 public:
  RtcBindingClient(std::shared_ptr<Messenger> libraryEndpoint, std::shared_ptr<RtcBinding> binding);

  // A call on the binding's method channel (the capture methods among them).
  Future<Value> invokeMethod(const std::string& method, Value arguments = {}) const;

  // A display-media request with the constraints map; the reply's stream
  // from the binding's table. FormatException for a malformed reply.
  Future<std::shared_ptr<MediaStream>> getDisplayMedia(ValueMap constraints) const;

 private:
  static Task<std::shared_ptr<MediaStream>> resolveDisplayMedia(Future<Value> reply,
                                                                std::shared_ptr<RtcBinding> binding);
  MethodChannel channel_;
  std::shared_ptr<RtcBinding> binding_;
};

// The reply map of a display-media request for a stream.
ValueMap displayMediaReply(const MediaStream& stream);

}  // namespace orvane::rtc
