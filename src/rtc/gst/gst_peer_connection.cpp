/*
 * Runs one WebRTC peer connection on a GStreamer pipeline that holds a webrtcbin. Calls go to
 * webrtcbin as properties and signals. Its answers come back through promises, and its
 * notifications through a shared Relay. Both are reduced to copied values on webrtcbin's threads
 * and posted to the loop, where the connection's state changes. Setting descriptions also drives
 * ICE restarts through the IceAgent, and local candidates are held until the description they
 * belong to is reported as applied. The state reported to callers combines webrtcbin's own with
 * the silence of the peer's RTCP. Once closed_ is set, posted work that still arrives is dropped.
 */
#include "rtc/gst/gst_peer_connection.h"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "core/errors.h"
#include "rtc/gst/gst_data_channel.h"
#include "rtc/gst/gst_handles.h"
#include "rtc/gst/gst_stats.h"
#include "rtc/gst/gst_values.h"
#include "rtc/gst/gst_video_receiver.h"
#include "rtc/gst/gst_video_sender.h"
#include "rtc/ice_server_uri.h"
#include "rtc/sdp_edit.h"

namespace orvane::rtc::gst {
namespace {

using Reply = std::shared_ptr<GstStructure>;
using ReplyHandler = std::function<void(GstPromiseResult, Reply)>;

// Belongs to the promise: made in promiseTo and deleted by the promise's destroy callback. The
// handler is moved out once it is posted, so an empty handler means the answer was already
// delivered.
struct PromiseTarget {
  Loop* loop;
  ReplyHandler handler;
};

// A promise whose answer (on a webrtcbin thread) is copied and handed to
// the loop, where the handler runs.
PromiseHandle promiseTo(Loop& loop, ReplyHandler handler) {
  // Raw because it crosses a C callback interface. The second lambda below is the one place that
  // deletes it.
  auto* target = new PromiseTarget{&loop, std::move(handler)};
  return PromiseHandle(gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        auto* target = static_cast<PromiseTarget*>(data);
        if (!target->handler) return;
        // Does not block here: the change callback runs after the promise has left its pending
        // state, so this only reads the result.
        const GstPromiseResult result = gst_promise_wait(promise);
        Reply reply;
        if (result == GST_PROMISE_RESULT_REPLIED) {
          if (const GstStructure* structure = gst_promise_get_reply(promise)) {
            // The reply belongs to the promise and goes away with it, while the handler runs later
            // on the loop. The copy keeps it alive until then.
            reply = std::shared_ptr<GstStructure>(gst_structure_copy(structure), Releaser<gst_structure_free>());
          }
        }
        // Emptying the target's handler here makes delivery happen once, and tells the destroy
        // callback below that nothing is left to release.
        target->loop->post([handler = std::exchange(target->handler, nullptr), result, reply] {
          handler(result, reply);
        });
      },
      target,
      [](gpointer data) {
        auto* target = static_cast<PromiseTarget*>(data);
        // Release what the handler holds on the loop thread.
        if (target->handler) target->loop->post([handler = std::exchange(target->handler, nullptr)] {});
        delete target;
      }));
}

// Turns a promise's outcome into an exception, or null for success. webrtcbin reports a failed
// operation as a normal reply with an "error" field, so the result code alone does not prove
// success. A reply without any structure counts as success here, and callers that need a value
// check for it themselves.
std::exception_ptr replyError(GstPromiseResult result, const Reply& reply, const std::string& what) {
  if (result != GST_PROMISE_RESULT_REPLIED) return std::make_exception_ptr(StateError(what + " was interrupted"));
  if (reply && gst_structure_has_field_typed(reply.get(), "error", G_TYPE_ERROR)) {
    GError* raw = nullptr;
    // Hands out a copy of the GError, which the handle then frees.
    gst_structure_get(reply.get(), "error", G_TYPE_ERROR, &raw, nullptr);
    const ErrorHandle error(raw);
    const std::string message = error ? error->message : "unknown error";
    return std::make_exception_ptr(StateError(what + " failed: " + message));
  }
  return nullptr;
}

std::string sdpText(const GstWebRTCSessionDescription* description) {
  return takeString(gst_sdp_message_as_text(description->sdp));
}

// Throws for any other type, "rollback" for example, so setDescription fails before webrtcbin is
// asked for anything.
GstWebRTCSDPType sdpType(const std::string& type) {
  if (type == "offer") return GST_WEBRTC_SDP_TYPE_OFFER;
  if (type == "answer") return GST_WEBRTC_SDP_TYPE_ANSWER;
  if (type == "pranswer") return GST_WEBRTC_SDP_TYPE_PRANSWER;
  throw ArgumentError("Unsupported description type: " + type);
}

// Like the three mappings after it, this sends values that are not listed to the last state
// (closed, or complete for gathering), so a value unknown here still gives a defined result.
SignalingState signalingStateOf(GstWebRTCSignalingState state) {
  switch (state) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE: return SignalingState::stable;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return SignalingState::haveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return SignalingState::haveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return SignalingState::haveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return SignalingState::haveRemotePranswer;
    default: return SignalingState::closed;
  }
}

PeerConnectionState connectionStateOf(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return PeerConnectionState::newState;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerConnectionState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return PeerConnectionState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerConnectionState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerConnectionState::failed;
    default: return PeerConnectionState::closed;
  }
}

IceConnectionState iceStateOf(GstWebRTCICEConnectionState state) {
  switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW: return IceConnectionState::newState;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING: return IceConnectionState::checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED: return IceConnectionState::connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED: return IceConnectionState::completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED: return IceConnectionState::failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED: return IceConnectionState::disconnected;
    default: return IceConnectionState::closed;
  }
}

IceGatheringState gatheringStateOf(GstWebRTCICEGatheringState state) {
  switch (state) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW: return IceGatheringState::newState;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING: return IceGatheringState::gathering;
    default: return IceGatheringState::complete;
  }
}

// An element need not come from a factory, hence the null check. Comparing the factory name finds
// elements that webrtcbin created itself and whose instance names are not known here.
bool madeBy(GstElement* element, const char* factoryName) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory && g_strcmp0(GST_OBJECT_NAME(factory), factoryName) == 0;
}

// The first element of the factory anywhere inside webrtcbin.
GstObjectHandle<GstElement> findElement(GstElement* webrtcbin, const char* factoryName) {
  GstObjectHandle<GstElement> found;
  const IteratorHandle it(gst_bin_iterate_recurse(GST_BIN(webrtcbin)));
  GValue item = G_VALUE_INIT;
  // Stops at the first match, or as soon as the iterator returns anything but an element. The
  // result is empty when nothing matched.
  while (!found && gst_iterator_next(it.get(), &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    // The GValue drops its own reference at the reset below, so the result needs one of its own.
    if (madeBy(element, factoryName)) found.reset(GST_ELEMENT(gst_object_ref(element)));
    // The same GValue is filled again on the next round and must be emptied before that.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  return found;
}

// The packets kept for answering NACKs: webrtcbin keeps the last 500 of
// them, for however long that is. A second covers several rounds of NACK
// and retransmission on any usable path (after that the picture is stale
// and the phone asks for a keyframe instead); 1000 packets are more than a
// second at the highest bitrate (6 Mbit/s) and bound the history's memory
// (about 1.4 MB) whatever the encoder does.
constexpr guint kRetransmissionHistoryMs = 1000;
// At about 1400 bytes a packet, 6 Mbit/s is 750,000 bytes or some 536 packets a second, so at that
// rate the time limit is reached well before this one.
constexpr guint kRetransmissionHistoryPackets = 1000;

// A peer sends RTCP at least every 1.5 s while it hears us (receiver
// reports every second, give or take half). After a longer silence the path
// was down, and what was sent meanwhile is beyond the retransmission
// history: the peer needs a keyframe, and gets one the moment it is heard
// again (or ICE finds a path again) instead of when it asks, which a
// browser's receiver may do only seconds later.
constexpr gint64 kSilenceBeforeKeyFrameMicros = 2'000'000;

// Used both for noting RTCP arrivals and for measuring the silence since. The two must share a
// clock, and a monotonic one keeps a change of the system time from looking like an outage.
gint64 monotonicMicros() { return g_get_monotonic_time(); }

// An engine refusal (see webrtc_engine.h): the future fails.
template <typename T>
Future<T> refusal(const std::string& what) {
  return makeFailedFuture<T>(std::make_exception_ptr(StateError(what)));
}

}  // namespace

// What the signal callbacks hold instead of the connection. It is shared with them, so it can
// outlive the connection, and its weak owner keeps a connected signal from keeping the connection
// alive.
struct GstPeerConnection::Relay {
  Loop* loop;
  std::weak_ptr<GstPeerConnection> owner;
  // When the peer's RTCP last arrived (monotonic microseconds; 0: never).
  std::atomic<gint64> lastRtcp{0};

  template <typename F>
  void post(F fn) {
    // The owner is locked only when the task runs on the loop. A connection destroyed in the
    // meantime turns the task into nothing. One that is closed but still alive does get the call,
    // so the tasks check closed_ themselves.
    loop->post([owner = owner, fn = std::move(fn)]() mutable {
      if (auto self = owner.lock()) fn(*self);
    });
  }
};

// Built in two steps because the relay needs a weak pointer to the connection, which exists only
// once a shared_ptr owns it. The owner must be set before start() connects signals, or early
// notifications would find no one. If start() throws, the destructor tears down what was built.
std::shared_ptr<GstPeerConnection> GstPeerConnection::create(Loop& loop, const EngineOptions& options,
                                                             RtcConfiguration configuration) {
  std::shared_ptr<GstPeerConnection> self(new GstPeerConnection(loop, options, std::move(configuration)));
  self->relay_->owner = self;
  self->start();
  return self;
}

GstPeerConnection::GstPeerConnection(Loop& loop, const EngineOptions& options, RtcConfiguration configuration)
    : loop_(loop), options_(options), configuration_(std::move(configuration)), relay_(std::make_shared<Relay>()) {
  relay_->loop = &loop;
}

GstPeerConnection::~GstPeerConnection() { teardown(); }

// Configures webrtcbin and connects the handlers before the pipeline plays, so that addresses,
// servers and policies are in place before any gathering and no early notification is missed.
void GstPeerConnection::start() {
  pipeline_.reset(gst_pipeline_new(nullptr));
  webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  if (!webrtc_) throw StateError("Could not make webrtcbin");
  // The bin takes over the new element's reference, so webrtc_ is a borrowed pointer that is valid
  // only as long as pipeline_ is.
  gst_bin_add(GST_BIN(pipeline_.get()), webrtc_);
  gst_util_set_object_arg(G_OBJECT(webrtc_), "bundle-policy", configuration_.bundlePolicy.c_str());
  gst_util_set_object_arg(G_OBJECT(webrtc_), "ice-transport-policy", configuration_.iceTransportPolicy.c_str());
  agent_ = std::make_unique<IceAgent>(webrtc_);
  agent_->restrictToAddresses(options_.localAddresses);
  applyIceServers(configuration_);

  connectRelay(webrtc_, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, gchar* text, gpointer data) {
                 // The text belongs to the signal emission, so it is copied before the task is
                 // posted.
                 std::string candidate = text ? text : "";
                 relayOf<Relay>(data).post([mline, candidate](GstPeerConnection& self) {
                   if (self.closed_ || candidate.empty()) return;
                   // The mid is looked up on the loop, when the task runs, because midOf reads the
                   // local description back from webrtcbin.
                   self.signalCandidate({candidate, self.midOf(static_cast<int>(mline)), static_cast<int>(mline)});
                 });
               }),
               relay_);
  connectRelay(webrtc_, "notify::ice-gathering-state", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                 GstWebRTCICEGatheringState state;
                 // Read in the notifying thread and posted as a value, here and in the three
                 // handlers below. The loop gets the state as it was at the notification, not
                 // whatever it has become by the time the task runs.
                 g_object_get(object, "ice-gathering-state", &state, nullptr);
                 relayOf<Relay>(data).post([state](GstPeerConnection& self) {
                   if (!self.closed_) self.gatheringStates_.add(gatheringStateOf(state));
                 });
               }),
               relay_);
  connectRelay(webrtc_, "notify::ice-connection-state", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                 GstWebRTCICEConnectionState state;
                 g_object_get(object, "ice-connection-state", &state, nullptr);
                 relayOf<Relay>(data).post([state](GstPeerConnection& self) {
                   if (!self.closed_) self.onIceConnectionState(iceStateOf(state));
                 });
               }),
               relay_);
  connectRelay(webrtc_, "notify::connection-state", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                 GstWebRTCPeerConnectionState state;
                 g_object_get(object, "connection-state", &state, nullptr);
                 relayOf<Relay>(data).post([state](GstPeerConnection& self) {
                   if (!self.closed_) self.onWebrtcConnectionState(connectionStateOf(state));
                 });
               }),
               relay_);
  connectRelay(webrtc_, "notify::signaling-state", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                 GstWebRTCSignalingState state;
                 g_object_get(object, "signaling-state", &state, nullptr);
                 relayOf<Relay>(data).post([state](GstPeerConnection& self) {
                   if (!self.closed_) self.signalingStates_.add(signalingStateOf(state));
                 });
               }),
               relay_);
  connectRelay(webrtc_, "on-data-channel", G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* raw, gpointer data) {
                 auto& relay = relayOf<Relay>(data);
                 // Wrapped here so that no message is missed before the loop sees it.
                 auto channel = GstDataChannel::create(*relay.loop, raw);
                 relay.post([channel](GstPeerConnection& self) {
                   if (self.closed_) {
                     // The connection closed between the signal and this task. teardown() has
                     // already gone through channels_, so this channel has to be disconnected
                     // here.
                     channel->disconnect();
                     return;
                   }
                   self.channels_.push_back(channel);
                   self.remoteChannels_.add(channel);
                 });
               }),
               relay_);
  connectRelay(webrtc_, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                 // webrtcbin also adds sink pads, for the media we send. Only its source pads
                 // carry received media.
                 if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
                 // Held until the loop has linked a branch to it.
                 const gulong probe = gst_pad_add_probe(
                     pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
                     [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
                 // A reference of our own keeps the pad valid until the task has run, even if
                 // webrtcbin removes it before that.
                 std::shared_ptr<GstPad> held(GST_PAD(gst_object_ref(pad)), Releaser<gst_object_unref>());
                 relayOf<Relay>(data).post([held, probe](GstPeerConnection& self) {
                   if (!self.closed_) {
                     // Tracks are numbered from 1, so the first is "remote-video-1". The number is
                     // used up even when no receiver could be attached.
                     auto track = attachVideoReceiver(self.pipeline_.get(), held.get(),
                                                      "remote-video-" + std::to_string(++self.trackCount_));
                     if (track) self.tracks_.add(TrackEvent{track, {}});
                   }
                   // Comes after the branch is linked, since data flows from here on. It also runs
                   // when the connection is closed or no track was made, so that the streaming
                   // thread does not stay blocked on the pad.
                   gst_pad_remove_probe(held.get(), probe);
                 });
               }),
               relay_);
  // webrtcbin makes its retransmission sender when a session starts.
  g_signal_connect(webrtc_, "deep-element-added", G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
                     if (!madeBy(element, "rtprtxsend")) return;
                     g_object_set(element, "max-size-time", kRetransmissionHistoryMs, "max-size-packets",
                                  kRetransmissionHistoryPackets, nullptr);
                   }),
                   nullptr);
  if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    throw StateError("The WebRTC pipeline did not start");
  }
}

// Called at the start and again by setConfiguration. "add-turn-server" adds to webrtcbin's list,
// so turnServers_ remembers what was accepted: after {A, B}, a configuration with {B, C} adds only
// C. A server is remembered only after it was accepted, so a refused one is tried again next time.
void GstPeerConnection::applyIceServers(const RtcConfiguration& configuration) {
  const auto uris = translateIceServers(configuration.iceServers);
  if (uris.stun) g_object_set(webrtc_, "stun-server", uris.stun->c_str(), nullptr);
  for (const auto& uri : uris.turn) {
    if (std::find(turnServers_.begin(), turnServers_.end(), uri) != turnServers_.end()) continue;
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc_, "add-turn-server", uri.c_str(), &added);
    if (!added) throw StateError("webrtcbin refused a TURN server");
    turnServers_.push_back(uri);
  }
}

void GstPeerConnection::requireOpen() const {
  if (closed_) throw StateError("The peer connection is closed");
}

// Shared by offers and answers. The field names both the entry in webrtcbin's reply and the
// description's type. The text is edited before the caller sees it, and nothing is applied here:
// that happens when the caller passes it to setLocalDescription.
Future<SessionDescription> GstPeerConnection::makeDescription(const char* signal, const char* field,
                                                              bool freshCredentials) {
  requireOpen();
  Completer<SessionDescription> done;
  const std::string type = field;
  // Weak, so that a pending promise does not keep the connection alive. The description is still
  // delivered if the connection is gone, only without the edit that needs the first offer.
  std::weak_ptr<GstPeerConnection> weak = weak_from_this();
  const PromiseHandle promise = promiseTo(loop_, [done, type, freshCredentials, weak](GstPromiseResult result, Reply reply) {
    if (auto error = replyError(result, reply, "Creating the " + type)) {
      done.completeError(error);
      return;
    }
    GstWebRTCSessionDescription* raw = nullptr;
    // The description comes out as a copy, which the handle below frees. raw stays null when the
    // reply lacks the field.
    if (reply) gst_structure_get(reply.get(), type.c_str(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
    const SessionDescriptionHandle description(raw);
    if (!description) {
      done.completeError(StateError("webrtcbin made no " + type));
      return;
    }
    std::string sdp = sdpText(description.get());
    auto self = weak.lock();
    // firstOffer_ is set once an offer of ours was applied, so the first offer passes unchanged
    // and later ones are edited against it.
    if (self && type == "offer" && self->firstOffer_) sdp = keepingMediaDescription(sdp, *self->firstOffer_);
    if (sdp.find("m=application") != std::string::npos) sdp = withMaxMessageSize(sdp, kMaxDataChannelMessageSize);
    // The new credentials exist only in this text so far. setLocalDescription sees that they
    // differ from the applied ones and then changes the agent to match.
    if (freshCredentials) sdp = withIceCredentials(sdp, randomIceCredentials());
    done.complete(SessionDescription{type, std::move(sdp)});
  });
  g_signal_emit_by_name(webrtc_, signal, nullptr, promise.get());
  return done.future();
}

Future<SessionDescription> GstPeerConnection::createOffer(ValueMap constraints) {
  // Only a true boolean counts; a missing or different value does not ask for a restart. A request
  // by restartIce() has the same effect.
  const bool iceRestart = constraints.get("iceRestart") == Value(true);
  return makeDescription("create-offer", "offer", iceRestart || restartRequested_);
}

Future<SessionDescription> GstPeerConnection::createAnswer(ValueMap) {
  // After the peer restarted ICE, the answer must carry new credentials too. The flag was set by
  // setRemoteDescription and stays until an answer is applied.
  return makeDescription("create-answer", "answer", restartedForRemote_);
}

// Parses, checks and applies a description through the given webrtcbin signal. Text that does not
// parse or a wrong type throws at once, while a rejection by webrtcbin arrives through the future.
Future<void> GstPeerConnection::setDescription(const char* signal, SessionDescription description) {
  requireOpen();
  GstSDPMessage* parsed = nullptr;
  gst_sdp_message_new_from_text(description.sdp.c_str(), &parsed);
  SdpMessageHandle sdp(parsed);
  if (!sdp) throw ArgumentError("The session description could not be parsed");
  // Converted while the handle still owns the message, so that an exception for the type frees it.
  const GstWebRTCSDPType type = sdpType(description.type);
  // The description takes the message over.
  const SessionDescriptionHandle native(gst_webrtc_session_description_new(type, sdp.release()));
  Completer<void> done;
  const std::string what = std::string(signal);
  std::weak_ptr<GstPeerConnection> weak = weak_from_this();
  const PromiseHandle promise = promiseTo(loop_, [done, what, weak](GstPromiseResult result, Reply reply) {
    if (auto error = replyError(result, reply, what)) {
      done.completeError(error);
      return;
    }
    // Runs after every applied description, because the RTP session may not exist before one, and
    // before the future completes, so that RTCP is set up by the time the caller goes on.
    if (auto self = weak.lock(); self && !self->closed_) self->setUpRtcp();
    done.complete();
  });
  g_signal_emit_by_name(webrtc_, signal, native.get(), promise.get());
  return done.future();
}

// Applies our description and, when it brings new ICE credentials, restarts the agent's stream
// first. Candidates are held back from here until the caller has heard the result.
Future<void> GstPeerConnection::setLocalDescription(SessionDescription description) {
  requireOpen();
  const auto credentials = iceCredentialsOf(description.sdp);
  const auto applied = readDescription("current-local-description");
  const auto streamId = agent_->bundleStreamId(webrtc_);
  std::optional<unsigned> restarted;
  // A restart shows as a difference from the description applied before. The first description has
  // nothing to compare with and is never taken for one. Negotiating again with the same
  // credentials, as when a transceiver was added, leaves the stream alone.
  if (credentials && applied && streamId && iceCredentialsOf(applied->sdp) != credentials) {
    // New credentials in our own description: this is an ICE restart
    // (ours, or our answer to the peer's).
    const bool applied = restartedForRemote_ ? agent_->setLocalCredentials(*streamId, *credentials)
                                             : agent_->restart(*streamId, *credentials);
    if (!applied) return refusal<void>("The ICE agent could not restart its stream");
    restarted = streamId;
  }
  // Cleared here and not in createOffer, so an offer that is created but never applied does not
  // use up the restart request.
  if (description.type == "offer") restartRequested_ = false;
  if (description.type == "answer") restartedForRemote_ = false;
  // Copied before the description is moved away below, and kept as firstOffer_ only if webrtcbin
  // accepts it.
  const std::optional<std::string> offer =
      description.type == "offer" ? std::optional(description.sdp) : std::nullopt;
  auto set = setDescription("set-local-description", std::move(description));
  // Candidates gathered for this description wait until its caller has
  // heard that it was applied (and so could send it first).
  ++describing_;
  std::weak_ptr<GstPeerConnection> weak = weak_from_this();
  Completer<void> done;
  set.onComplete([set, done, weak, restarted, offer] {
    auto self = weak.lock();
    const bool live = self && !self->closed_;
    if (set.hasError()) {
      done.completeError(set.error());
    } else {
      // Only the first applied offer is kept. Later offers are edited against it and do not
      // replace it.
      if (live && offer && !self->firstOffer_) self->firstOffer_ = offer;
      // Puts the restarted stream's candidates in the held list before the release posted below,
      // so they go out with the others.
      if (live && restarted) self->gatherLocalCandidates(*restarted);
      done.complete();
    }
    // One loop task later than the completion, so the caller learns of it before the candidates
    // follow. Posted after a failure too, otherwise the count would never return to zero and
    // candidates would be held for good.
    if (self) self->loop_.post([weak] {
      if (auto again = weak.lock()) again->releaseCandidates();
    });
  });
  return done.future();
}

// Applies the peer's description and handles an ICE restart, seen as credentials that differ from
// those of its current description. For an offer the stream is restarted here. For an answer our
// own setLocalDescription has already done that, and only the peer's new credentials are
// installed.
Future<void> GstPeerConnection::setRemoteDescription(SessionDescription description) {
  requireOpen();
  const auto credentials = iceCredentialsOf(description.sdp);
  const auto current = readDescription("current-remote-description");
  const auto streamId = agent_->bundleStreamId(webrtc_);
  if (credentials && current && streamId && iceCredentialsOf(current->sdp) != credentials) {
    if (description.type == "offer") {
      // The peer restarts ICE: forget its candidates and checks now; our
      // answer brings our new credentials.
      if (!agent_->restart(*streamId, randomIceCredentials())) {
        return refusal<void>("The ICE agent could not restart its stream");
      }
      restartedForRemote_ = true;
    }
    // Comes after the restart, which forgets the state of the old checks, and before webrtcbin
    // gets the description.
    agent_->setRemoteCredentials(*streamId, *credentials);
  }
  return setDescription("set-remote-description", std::move(description));
}

// The peer's RTCP is what tells a vanished peer from a quiet one, and a
// peer that is heard again after a silence from one that was never away:
// every packet of it is noted, and ours goes out every second or so
// (instead of every five).
void GstPeerConnection::setUpRtcp() {
  // There may be no RTP session yet. Returning early is no loss, because this runs again after the
  // next description.
  const auto rtpbin = findElement(webrtc_, "rtpbin");
  if (!rtpbin) return;
  GObject* raw = nullptr;
  g_signal_emit_by_name(rtpbin.get(), "get-internal-session", 0u, &raw);
  const GObjectHandle<GObject> session(raw);
  if (!session) return;
  // Setting an unknown property would only log a warning, so its presence is checked first.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(session.get()), "rtcp-min-interval")) {
    // In nanoseconds, and cast because a variadic call needs the exact 64-bit type the property
    // has.
    g_object_set(session.get(), "rtcp-min-interval", static_cast<guint64>(GST_SECOND), nullptr);
  }
  // The interval may be set repeatedly, but a second connection of the signal would handle each
  // packet twice.
  if (listeningToRtcp_) return;
  listeningToRtcp_ = true;
  connectRelay(session.get(), "on-receiving-rtcp", G_CALLBACK(+[](GObject*, GstBuffer*, gpointer data) {
                 auto& relay = relayOf<Relay>(data);
                 const gint64 now = monotonicMicros();
                 // Runs on a streaming thread while the loop reads and resets the same value,
                 // hence the atomic. For example, a packet at 12,500,000 after one at 10,000,000
                 // ends a silence of 2.5 s, above the 2 s limit, and asks for keyframes. One at
                 // 11,500,000 does not. A previous value of 0 means there is no silence to
                 // measure.
                 const gint64 before = relay.lastRtcp.exchange(now);
                 if (before != 0 && now - before > kSilenceBeforeKeyFrameMicros) {
                   relay.post([](GstPeerConnection& self) {
                     if (self.closed_) return;
                     self.requestKeyFrames();
                     // Reports the return at once instead of at the next tick of the 250 ms timer.
                     self.updateConnectionState();
                   });
                 }
               }),
               relay_);
}

// Asks for keyframes only on the step from unusable to usable. Going from connected to completed
// is no new path and asks for none.
void GstPeerConnection::onIceConnectionState(IceConnectionState state) {
  const bool usable = state == IceConnectionState::connected || state == IceConnectionState::completed;
  // A path to the peer again (after ICE checks, as after a restart during
  // an outage): what was sent before it may never have arrived.
  if (usable && !iceUsable_) requestKeyFrames();
  iceUsable_ = usable;
  iceStates_.add(state);
}

void GstPeerConnection::requestKeyFrames() {
  // ICE and the peer's RTCP tell of one return within moments of each other.
  const auto now = loop_.now();
  // The first request passes, one 400 ms later is dropped, and one a full second later passes
  // again. The time is noted only for requests that go out, so a stream of calls cannot put them
  // off forever.
  if (keyFramesRequestedAt_ && now - *keyFramesRequestedAt_ < std::chrono::seconds(1)) return;
  keyFramesRequestedAt_ = now;
  for (const auto& sender : senders_) sender->requestKeyFrame();
}

void GstPeerConnection::gatherLocalCandidates(unsigned streamId) {
  const auto mid = midOf(0);
  for (auto& candidate : agent_->localCandidates(streamId)) {
    heldCandidates_.push_back(IceCandidate{std::move(candidate), mid, 0});
  }
}

// Passes a candidate on, or holds it in order while a local description is being applied.
void GstPeerConnection::signalCandidate(IceCandidate candidate) {
  if (describing_ > 0) {
    heldCandidates_.push_back(std::move(candidate));
  } else {
    candidates_.add(std::move(candidate));
  }
}

// Undoes one raise of describing_. With two descriptions under way the first call lowers it from 2
// to 1 and releases nothing; the second brings it to 0 and sends the held candidates in the order
// they came.
void GstPeerConnection::releaseCandidates() {
  if (describing_ > 0) --describing_;
  if (describing_ > 0 || closed_) return;
  // Taken out before the loop, so a listener that causes new candidates to be held cannot change
  // the list being walked.
  auto held = std::exchange(heldCandidates_, {});
  for (auto& candidate : held) candidates_.add(std::move(candidate));
}

// Reads one of webrtcbin's description properties, or nothing when it is not set. The getter
// returns a copy, which the handle frees. webrtc_ must not be null, so callers check closed_
// first.
std::optional<SessionDescription> GstPeerConnection::readDescription(const char* property) const {
  GstWebRTCSessionDescription* raw = nullptr;
  g_object_get(webrtc_, property, &raw, nullptr);
  const SessionDescriptionHandle description(raw);
  if (!description) return std::nullopt;
  const char* type = description->type == GST_WEBRTC_SDP_TYPE_OFFER ? "offer" : "answer";
  return SessionDescription{type, sdpText(description.get())};
}

// Candidates from webrtcbin name only the m-line index. Without a local description, or a mid in
// that section, the index itself serves as the mid: 0 becomes "0".
std::string GstPeerConnection::midOf(int mlineIndex) const {
  if (auto local = readDescription("local-description")) {
    if (auto mid = midOfSection(local->sdp, mlineIndex)) return *mid;
  }
  return std::to_string(mlineIndex);
}

Future<std::optional<SessionDescription>> GstPeerConnection::getLocalDescription() {
  requireOpen();
  return makeReadyFuture(readDescription("local-description"));
}

Future<std::optional<SessionDescription>> GstPeerConnection::getRemoteDescription() {
  requireOpen();
  return makeReadyFuture(readDescription("remote-description"));
}

Future<void> GstPeerConnection::addCandidate(IceCandidate candidate) {
  requireOpen();
  int mline = candidate.sdpMLineIndex.value_or(0);
  if (!candidate.sdpMLineIndex && candidate.sdpMid) {
    if (auto remote = readDescription("remote-description")) {
      // Walks the sections until one has no mid. With the mids "video" and "data", a candidate for
      // "data" gets index 1.
      for (int i = 0; midOfSection(remote->sdp, i); ++i) {
        if (midOfSection(remote->sdp, i) == candidate.sdpMid) mline = i;
      }
    }
  }
  if (mline < 0) throw ArgumentError("sdpMLineIndex must not be negative");
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(mline), candidate.candidate.c_str());
  return makeReadyFuture();
}

// Changes nothing by itself: the next offers get new credentials, and applying one of them
// performs the restart.
Future<void> GstPeerConnection::restartIce() {
  requireOpen();
  restartRequested_ = true;
  return makeReadyFuture();
}

// Checks come before changes: policies that cannot change and malformed URLs throw while webrtcbin
// is still untouched. A server that webrtcbin refuses fails the future instead, and configuration_
// then keeps its old value.
Future<void> GstPeerConnection::setConfiguration(ValueMap map) {
  requireOpen();
  auto configuration = RtcConfiguration::fromMap(map);
  if (configuration.bundlePolicy != configuration_.bundlePolicy ||
      configuration.rtcpMuxPolicy != configuration_.rtcpMuxPolicy) {
    throw ArgumentError("The bundle and RTCP-mux policies cannot change on a live connection");
  }
  translateIceServers(configuration.iceServers);  // Malformed server URLs are the caller's.
  try {
    applyIceServers(configuration);
  } catch (const StateError&) {
    return makeFailedFuture<void>(std::current_exception());
  }
  if (configuration.iceTransportPolicy != configuration_.iceTransportPolicy) {
    gst_util_set_object_arg(G_OBJECT(webrtc_), "ice-transport-policy", configuration.iceTransportPolicy.c_str());
  }
  configuration_ = std::move(configuration);
  return makeReadyFuture();
}

Future<SignalingState> GstPeerConnection::getSignalingState() {
  // Must come before the property is read, because webrtc_ is null after teardown.
  if (closed_) return makeReadyFuture(SignalingState::closed);
  GstWebRTCSignalingState state;
  g_object_get(webrtc_, "signaling-state", &state, nullptr);
  return makeReadyFuture(signalingStateOf(state));
}

Future<std::optional<PeerConnectionState>> GstPeerConnection::getConnectionState() {
  if (closed_) return makeReadyFuture(std::optional(PeerConnectionState::closed));
  // Before the first report there is only webrtcbin's own state to give.
  return makeReadyFuture(std::optional(reported_.value_or(webrtcState_)));
}

void GstPeerConnection::onWebrtcConnectionState(PeerConnectionState state) {
  const bool cameBack = state == PeerConnectionState::connected && webrtcState_ != PeerConnectionState::connected;
  webrtcState_ = state;
  // Must come before the update below. After an outage of 30 s the old arrival time would still
  // count as 30 s of silence, and the returned connection would be reported as lost at once.
  if (cameBack) watchRtcp();
  updateConnectionState();
}

void GstPeerConnection::watchRtcp() {
  // Silence is counted from the connection, for a peer that never sends,
  // and again from each return of it (after an ICE restart): the silence
  // of the outage it ends is over, and the peer's next RTCP may be a second
  // away.
  relay_->lastRtcp.store(monotonicMicros());
  // One timer serves the whole life of the connection and ends in teardown. A return only resets
  // the time above.
  if (rtcpWatch_.isActive()) return;
  std::weak_ptr<GstPeerConnection> weak = weak_from_this();
  rtcpWatch_ = Timer::periodic(std::chrono::milliseconds(250), [weak] {
    if (auto self = weak.lock()) self->updateConnectionState();
  });
}

// Works out the state to report and adds it when it changed. Called on webrtcbin's changes, on
// each timer tick and when RTCP returns after a silence.
void GstPeerConnection::updateConnectionState() {
  if (closed_) return;
  PeerConnectionState state = webrtcState_;
  // Silence only counts while video is being sent, since it is the receiver of our media that owes
  // us regular reports.
  const bool sendsVideo = std::any_of(senders_.begin(), senders_.end(), [](const auto& s) { return s->track(); });
  if (state == PeerConnectionState::connected && sendsVideo) {
    const auto silence = std::chrono::microseconds(monotonicMicros() - relay_->lastRtcp.load());
    // The limits add up: with 5 s for disconnected and 10 s for failed, a silence of 7 s gives
    // disconnected and one of 16 s gives failed. The longer one is tested first because it meets
    // both conditions.
    if (silence > options_.rtcpSilenceDisconnected + options_.rtcpSilenceFailed) {
      state = PeerConnectionState::failed;
    } else if (silence > options_.rtcpSilenceDisconnected) {
      state = PeerConnectionState::disconnected;
    }
  }
  // Most timer ticks end here, so listeners hear of changes only.
  if (reported_ == state) return;
  // A connection is lost before it fails: a check that comes late (a busy
  // loop) or ICE giving up at once still reports the loss first.
  if (state == PeerConnectionState::failed && reported_ == PeerConnectionState::connected) {
    connectionStates_.add(PeerConnectionState::disconnected);
  }
  reported_ = state;
  connectionStates_.add(state);
}

// Combines webrtcbin's statistics with counters read from the pipeline. The counters are taken now
// and the rest when webrtcbin answers, so the two can be moments apart.
Future<std::vector<StatsReport>> GstPeerConnection::getStats() {
  requireOpen();
  PipelineCounters counters;
  for (const auto& sender : senders_) {
    // Senders without a track are left out of the sum.
    if (sender->track()) counters.framesEncoded += sender->framesEncoded();
  }
  if (const auto retransmitter = findElement(webrtc_, "rtprtxsend")) {
    guint packets = 0;
    g_object_get(retransmitter.get(), "num-rtx-packets", &packets, nullptr);
    counters.retransmittedPacketsSent = packets;
  }
  std::vector<std::string> turnUrls;
  for (const auto& server : configuration_.iceServers) {
    for (const auto& url : server.urls) {
      // Ignores case and matches "turn:" as well as "turns:". "stun:" does not match.
      if (url.size() > 4 && g_ascii_strncasecmp(url.c_str(), "turn", 4) == 0) turnUrls.push_back(url);
    }
  }
  Completer<std::vector<StatsReport>> done;
  const PromiseHandle promise = promiseTo(loop_, [done, counters, turnUrls](GstPromiseResult result, Reply reply) {
    if (auto error = replyError(result, reply, "Reading the statistics")) {
      done.completeError(error);
      return;
    }
    done.complete(reply ? standardStats(readGstStats(reply.get()), counters, turnUrls) : std::vector<StatsReport>{});
  });
  g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise.get());
  return done.future();
}

// Wrong arguments throw; what webrtcbin refuses fails the future. A null track is allowed, for a
// sender that has none yet.
Future<std::shared_ptr<RtpTransceiver>> GstPeerConnection::addTransceiver(std::shared_ptr<MediaStreamTrack> track,
                                                                          TransceiverInit init) {
  requireOpen();
  if (track && track->kind() != "video") throw ArgumentError("Only video tracks can be sent");
  if (init.direction == TransceiverDirection::recvonly) {
    GstWebRTCRTPTransceiver* raw = nullptr;
    const CapsHandle caps(receiveVideoRtpCaps());
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps.get(), &raw);
    // The signal returns a reference of our own, which this handle drops at the end of the block.
    const GstObjectHandle<GstWebRTCRTPTransceiver> transceiver(raw);
    if (!transceiver) return refusal<std::shared_ptr<RtpTransceiver>>("webrtcbin refused the video transceiver");
    auto wrapper = std::make_shared<GstRtpTransceiver>(transceiver.get(), init.direction, nullptr);
    return makeReadyFuture(std::static_pointer_cast<RtpTransceiver>(wrapper));
  }
  if (init.direction != TransceiverDirection::sendonly) throw ArgumentError("Video transceivers send or receive only");
  std::shared_ptr<GstVideoSender> sender;
  try {
    sender = std::make_shared<GstVideoSender>(pipeline_.get(), webrtc_, std::move(track), options_.codec,
                                              options_.retransmission,
                                              RtpParameters{init.sendEncodings, std::nullopt});
  } catch (const StateError&) {
    // The arguments were checked first (ArgumentError); this is webrtcbin's.
    return makeFailedFuture<std::shared_ptr<RtpTransceiver>>(std::current_exception());
  }
  // Kept so that keyframe requests, the statistics, the silence check and teardown reach every
  // sender.
  senders_.push_back(sender);
  auto wrapper = std::make_shared<GstRtpTransceiver>(sender->transceiver(), init.direction, sender);
  return makeReadyFuture(std::static_pointer_cast<RtpTransceiver>(wrapper));
}

Future<std::shared_ptr<DataChannel>> GstPeerConnection::createDataChannel(std::string label, DataChannelInit init) {
  requireOpen();
  if (init.maxRetransmits && init.maxPacketLifeTime) {
    throw ArgumentError("maxRetransmits and maxPacketLifeTime exclude each other");
  }
  const StructureHandle options(gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, init.ordered, "protocol",
                                                  G_TYPE_STRING, init.protocol.c_str(), "negotiated", G_TYPE_BOOLEAN,
                                                  init.negotiated, nullptr));
  if (init.maxRetransmits) {
    gst_structure_set(options.get(), "max-retransmits", G_TYPE_INT, *init.maxRetransmits, nullptr);
  }
  if (init.maxPacketLifeTime) {
    gst_structure_set(options.get(), "max-packet-lifetime", G_TYPE_INT, *init.maxPacketLifeTime, nullptr);
  }
  if (init.negotiated) {
    // A negotiated channel is not announced to the peer, so both sides must name the same id. For
    // other channels the id is left out of the options.
    if (!init.id) throw ArgumentError("A negotiated data channel needs an id");
    gst_structure_set(options.get(), "id", G_TYPE_INT, *init.id, nullptr);
  }
  GstWebRTCDataChannel* raw = nullptr;
  g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), options.get(), &raw);
  const GObjectHandle<GstWebRTCDataChannel> made(raw);
  if (!made) return refusal<std::shared_ptr<DataChannel>>("webrtcbin refused the data channel " + label);
  auto channel = GstDataChannel::create(loop_, made.get());
  // Kept so that teardown can disconnect it.
  channels_.push_back(channel);
  return makeReadyFuture(std::static_pointer_cast<DataChannel>(channel));
}

// May be called again without effect. teardown sets closed_, which makes later notifications from
// webrtcbin be dropped, so the closed states are added here by hand.
Future<void> GstPeerConnection::close() {
  if (closed_) return makeReadyFuture();
  teardown();
  signalingStates_.add(SignalingState::closed);
  reported_ = PeerConnectionState::closed;
  connectionStates_.add(PeerConnectionState::closed);
  return makeReadyFuture();
}

Future<void> GstPeerConnection::dispose() { return close(); }

// Shared by close() and the destructor, and does its work once. It reports nothing itself, so a
// connection destroyed without close() sends no closed state.
void GstPeerConnection::teardown() {
  if (closed_) return;
  // Set first, so that tasks already waiting on the loop see it and do nothing.
  closed_ = true;
  rtcpWatch_.cancel();
  // Senders and channels are let go while the pipeline and webrtcbin still exist.
  for (const auto& sender : senders_) sender->detach();
  for (const auto& channel : channels_) channel->disconnect();
  if (pipeline_) {
    // Streaming threads only post to the loop, so this cannot deadlock.
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    // The agent belongs to webrtcbin, so our hold on it goes before the pipeline does. webrtc_ is
    // borrowed from the pipeline and is cleared once that is gone.
    agent_.reset();
    pipeline_.reset();
    webrtc_ = nullptr;
  }
}

}  // namespace orvane::rtc::gst
