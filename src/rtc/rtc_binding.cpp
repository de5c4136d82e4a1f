/*
 * Carries method calls from the library to the native side and keeps the tables that turn ids in a
 * reply back into objects. A call runs from the client's channel to the handler registered in
 * create, on to the current method handler and, for display media, to the current display-media
 * handler. The reply holds only plain values, so the client finds the stream by its id in the
 * binding's stream table; the handler must therefore register the stream before it answers.
 * Stopping a track takes it and its stop handler out of their tables, and disposing a stream does
 * so for its tracks.
 */
#include "rtc/rtc_binding.h"

#include "core/errors.h"

namespace orvane::rtc {

std::shared_ptr<RtcBinding> RtcBinding::create(const std::shared_ptr<Messenger>& nativeEndpoint) {
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  std::shared_ptr<RtcBinding> binding(new RtcBinding());
  // The binding stores the closure that uses this pointer, so a shared pointer in it would form a
  // cycle and the binding would never be destroyed.
  std::weak_ptr<RtcBinding> weak = binding;
  binding->methodHandler_ = [weak](const MethodCall& call) -> Future<Value> {
    auto self = weak.lock();
    if (!self) throw MissingPluginException("The WebRTC binding is gone");
    return self->handleOwnMethod(call);
  };
  binding->displayMediaHandler_ = [](const ValueMap&) -> Future<Value> {
    throw PlatformException("getDisplayMediaFailed", std::string("No display-media source is available"));
  };
  nativeEndpoint->setHandler(kChannelName, [weak](const MethodCall& call) -> Future<Value> {
    auto self = weak.lock();
    if (!self) throw MissingPluginException("The WebRTC binding is gone");
    // Read anew on each call, so a handler installed after create takes effect without registering
    // the channel again. The local copy keeps the callable alive even if it replaces itself while
    // running.
    auto handler = self->methodHandler_;
    return handler(call);
  });
  return binding;
}

Future<Value> RtcBinding::handleOwnMethod(const MethodCall& call) {
  if (call.method == "getDisplayMedia") {
    const auto* arguments = call.arguments.ifMap();
    // Arguments that are no map and a map without the key both end as a null pointer, so one check
    // below covers them.
    const Value* constraints = arguments ? arguments->find("constraints") : nullptr;
    if (!constraints || !constraints->isMap()) {
      throw PlatformException("getDisplayMediaFailed", std::string("The constraints must be a map"));
    }
    auto handler = displayMediaHandler_;
    return handler(constraints->asMap());
  }
  throw MissingPluginException("Unknown method " + call.method);
}

std::shared_ptr<MediaStreamTrack> RtcBinding::createLocalVideoTrack(const std::string& trackId) {
  return createLocalVideoTrack(trackId, std::make_shared<VideoTrackSource>());
}

std::shared_ptr<MediaStreamTrack> RtcBinding::createLocalVideoTrack(const std::string& trackId,
                                                                    std::shared_ptr<VideoTrackSource> source) {
  // Checked before the table is touched, so a refused call leaves no entry behind.
  if (!source) throw ArgumentError("A local video track needs a source");
  auto track = std::make_shared<MediaStreamTrack>(trackId, "video", std::move(source), false);
  // The track table owns the track and the track owns this closure; a shared pointer to the
  // binding would close the circle. Once the binding is gone, a stop completes at once.
  std::weak_ptr<RtcBinding> weak = weak_from_this();
  track->setStopHandler([weak, trackId]() -> Future<void> {
    auto self = weak.lock();
    if (!self) return makeReadyFuture();
    return self->stopTrack(trackId);
  });
  tracks_[trackId] = track;
  return track;
}

std::shared_ptr<MediaStream> RtcBinding::createLocalStream(const std::string& streamId) {
  auto stream = std::make_shared<MediaStream>(streamId);
  std::weak_ptr<RtcBinding> weak = weak_from_this();
  // The hook is stored in the stream itself, so it may hold the stream only weakly, or the stream
  // would keep itself alive.
  std::weak_ptr<MediaStream> weakStream = stream;
  stream->setDisposeHook([weak, weakStream, streamId]() -> Future<void> {
    auto self = weak.lock();
    auto disposed = weakStream.lock();
    if (!self || !disposed) return makeReadyFuture();
    auto it = self->streams_.find(streamId);
    // The entry goes only if it still is this stream. If two streams were created as "S1", the
    // second took over the entry, and disposing the first leaves it in place.
    if (it != self->streams_.end() && it->second == disposed) self->streams_.erase(it);
    // Disposing a stream ends its tracks too: a capturer behind one stops
    // even when nobody stopped the track itself.
    return stopTracks(disposed->tracks());
  });
  streams_[streamId] = stream;
  return stream;
}

// Handlers are keyed by id alone, so one can be set before or after its track is created. A second
// one for the same id replaces the first.
void RtcBinding::setTrackStopHandler(const std::string& trackId, TrackStopHandler handler) {
  stopHandlers_[trackId] = std::move(handler);
}

// The list is taken by value because a coroutine keeps its parameters in its own frame; a
// reference could dangle after the first suspension.
Task<void> RtcBinding::stopTracks(std::vector<std::shared_ptr<MediaStreamTrack>> tracks) {
  // One at a time: the next track is stopped only when the previous stop has completed.
  for (const auto& track : tracks) co_await track->stop();
}

Future<void> RtcBinding::stopTrack(const std::string& trackId) {
  tracks_.erase(trackId);
  auto it = stopHandlers_.find(trackId);
  if (it == stopHandlers_.end()) return makeReadyFuture();
  // Moved out and erased before it runs, so a handler runs at most once per registration. A second
  // stop of the same id finds none and completes at once.
  auto handler = std::move(it->second);
  stopHandlers_.erase(it);
  Completer<void> stopped;
  // Taken here, since done may be called on another thread, where the current loop would not be
  // this one.
  Loop* loop = &Loop::current();
  handler([loop, stopped] {
    loop->post([stopped] {
      // Test and completion both run on the loop, so a handler that calls done twice completes the
      // future once and the second call does nothing.
      if (!stopped.isCompleted()) stopped.complete();
    });
  });
  return stopped.future();
}

std::shared_ptr<MediaStream> RtcBinding::localStream(const std::string& streamId) const {
  auto it = streams_.find(streamId);
  return it == streams_.end() ? nullptr : it->second;
}

std::shared_ptr<MediaStreamTrack> RtcBinding::localTrack(const std::string& trackId) const {
  auto it = tracks_.find(trackId);
  return it == tracks_.end() ? nullptr : it->second;
}

RtcBindingClient::RtcBindingClient(std::shared_ptr<Messenger> libraryEndpoint, std::shared_ptr<RtcBinding> binding)
    : channel_(std::move(libraryEndpoint), RtcBinding::kChannelName), binding_(std::move(binding)) {}

Future<Value> RtcBindingClient::invokeMethod(const std::string& method, Value arguments) const {
  return channel_.invokeMethod(method, std::move(arguments));
}

Future<std::shared_ptr<MediaStream>> RtcBindingClient::getDisplayMedia(ValueMap constraints) const {
  auto reply = channel_.invokeMethod("getDisplayMedia", ValueMap{{"constraints", std::move(constraints)}});
  // The coroutine is static and gets its own reference to the binding, so it does not depend on
  // this client outliving the pending reply.
  return resolveDisplayMedia(std::move(reply), binding_);
}

Task<std::shared_ptr<MediaStream>> RtcBindingClient::resolveDisplayMedia(Future<Value> reply,
                                                                       std::shared_ptr<RtcBinding> binding) {
  const Value answer = co_await reply;
  const auto* map = answer.ifMap();
  const auto* streamId = map ? map->get("streamId").ifString() : nullptr;
  const auto* videoTracks = map ? map->get("videoTracks").ifList() : nullptr;
  const auto* audioTracks = map ? map->get("audioTracks").ifList() : nullptr;
  // A missing key and a value of the wrong kind look the same here: {"streamId": 1} fails just as
  // an empty map does.
  if (!streamId || !videoTracks || !audioTracks) {
    throw FormatException("Malformed display-media reply", answer);
  }
  for (const auto& entry : *videoTracks) {
    const auto* id = entry.isMap() ? entry.asMap().get("id").ifString() : nullptr;
    if (!id) throw FormatException("Malformed display-media track", entry);
  }
  // The reply serves only as a key: the caller gets the very object the handler registered, not
  // one rebuilt from the track entries.
  auto stream = binding->localStream(*streamId);
  if (!stream) throw FormatException("The display-media reply names an unknown stream", answer);
  co_return stream;
}

ValueMap displayMediaReply(const MediaStream& stream) {
  ValueList video;
  ValueList audio;
  // Tracks keep their order within each list, and a kind other than "video" lands in the audio
  // list.
  for (const auto& track : stream.tracks()) {
    ValueMap entry{{"id", track->id()},
                   {"kind", track->kind()},
                   {"label", track->label()},
                   {"enabled", track->enabled()},
                   {"remote", true},
                   {"readyState", track->readyState()}};
    (track->kind() == "video" ? video : audio).push_back(std::move(entry));
  }
  return ValueMap{{"streamId", stream.id()}, {"audioTracks", std::move(audio)}, {"videoTracks", std::move(video)}};
}

}  // namespace orvane::rtc
