/*
 * Plays the part of a WebRTC engine in memory, so that tests can watch and steer each asynchronous
 * call. An operation checks its arguments, then records its name and arguments in a FakeCallLog;
 * the state change usually sits in the callback that the log runs on completion. A held call
 * therefore leaves that state untouched until the test completes it, and a failed one never
 * applies it. The engine makes connections, and a connection hands its own log to the channels and
 * senders it makes, so their calls appear together in order.
 */
#include "rtc/fake/fake_engine.h"

#include "core/errors.h"

namespace orvane::rtc {
namespace {

// A null result, which is what automatic completion passes, selects the given type and sdp. A test
// can complete a held call with a map holding both keys to choose the description itself.
SessionDescription descriptionOr(const Value& result, const std::string& type, const std::string& sdp) {
  if (result.isNull()) return {type, sdp};
  const auto& map = result.asMap();
  return {map.get("type").asString(), map.get("sdp").asString()};
}

ValueMap descriptionMap(const SessionDescription& description) {
  return {{"type", description.type}, {"sdp", description.sdp}};
}

Value optionalNumber(const std::optional<double>& value) { return value ? Value(*value) : Value(); }

// Matches against toString, so a test scripts a state by the same name the library prints. The
// callers run this inside a completion callback, where the log catches the ArgumentError and
// delivers it through the future instead of to the test's complete() call.
std::optional<PeerConnectionState> connectionStateNamed(const std::string& name) {
  for (auto state : {PeerConnectionState::newState, PeerConnectionState::connecting, PeerConnectionState::connected,
                     PeerConnectionState::disconnected, PeerConnectionState::failed, PeerConnectionState::closed}) {
    if (toString(state) == name) return state;
  }
  throw ArgumentError("Unknown connection state " + name);
}

SignalingState signalingStateNamed(const std::string& name) {
  for (auto state : {SignalingState::stable, SignalingState::haveLocalOffer, SignalingState::haveRemoteOffer,
                     SignalingState::haveLocalPranswer, SignalingState::haveRemotePranswer, SignalingState::closed}) {
    if (toString(state) == name) return state;
  }
  throw ArgumentError("Unknown signaling state " + name);
}

}  // namespace

// Unset options are written as null instead of being left out, so a test can look up any of these
// keys in the recorded arguments.
Value rtpParametersToValue(const RtpParameters& parameters) {
  ValueList encodings;
  for (const auto& e : parameters.encodings) {
    encodings.push_back(ValueMap{
        {"active", e.active},
        {"maxBitrate", e.maxBitrate ? Value(static_cast<long long>(*e.maxBitrate)) : Value()},
        {"maxFramerate", optionalNumber(e.maxFramerate)},
        {"scaleResolutionDownBy", optionalNumber(e.scaleResolutionDownBy)},
        {"numTemporalLayers", e.numTemporalLayers ? Value(*e.numTemporalLayers) : Value()},
        {"priority", e.priority ? Value(*e.priority) : Value()}});
  }
  return ValueMap{{"encodings", std::move(encodings)},
                  {"degradationPreference", parameters.degradationPreference
                                                ? Value(toString(*parameters.degradationPreference))
                                                : Value()}};
}

FakeDataChannel::FakeDataChannel(std::string label, DataChannelInit init, std::shared_ptr<FakeCallLog> log)
    : label_(std::move(label)), init_(std::move(init)), log_(std::move(log)) {
  // Only a negotiated channel takes its id from the caller; otherwise the requested id stays in
  // init_ and is not adopted.
  if (init_.negotiated) id_ = init_.id;
}

// Both checks throw directly, before anything is recorded, so a rejected send leaves no trace in
// the log. A message of exactly the maximum size is accepted.
Future<void> FakeDataChannel::send(DataChannelMessage message) {
  if (state_ != DataChannelState::open) throw StateError("The data channel " + label_ + " is not open");
  if (message.size() > kMaxDataChannelMessageSize) throw ArgumentError("The message is larger than the peer accepts");
  ValueMap arguments{{"label", label_}};
  if (message.binary) {
    arguments.set("binary", message.data);
  } else {
    arguments.set("text", message.text);
  }
  // The channel owns the log, and the log keeps a held call with its callback. A strong pointer
  // here would close that circle and keep the channel alive while the call is pending. The channel
  // must be owned by a shared_ptr, or the lock fails and the message is not added to sent_.
  std::weak_ptr<FakeDataChannel> weak = weak_from_this();
  return log_->record<void>("send", std::move(arguments), [weak, message](const Value&) {
    if (auto self = weak.lock()) self->sent_.push_back(message);
  });
}

// Moves to closing at once and to closed only when the recorded call completes, so holding
// closeDataChannel lets a test observe the state in between. A channel that is already closed
// returns a ready future and records nothing.
Future<void> FakeDataChannel::close() {
  if (state_ == DataChannelState::closed) return makeReadyFuture();
  setState(DataChannelState::closing);
  std::weak_ptr<FakeDataChannel> weak = weak_from_this();
  return log_->record<void>("closeDataChannel", ValueMap{{"label", label_}}, [weak](const Value&) {
    if (auto self = weak.lock()) self->setState(DataChannelState::closed);
  });
}

// Repeated states are dropped, so two overlapping close calls announce closed once. The field is
// written before the event is added, so code that reacts to the event reads the new state.
void FakeDataChannel::setState(DataChannelState state) {
  if (state == state_) return;
  state_ = state;
  states_.add(state);
}

FakeRtpSender::FakeRtpSender(std::shared_ptr<MediaStreamTrack> track, RtpParameters parameters,
                             std::shared_ptr<FakeCallLog> log)
    : track_(std::move(track)), parameters_(std::move(parameters)), log_(std::move(log)) {}

// The new parameters must have as many encodings as the current ones. Breaking this throws before
// the call is recorded.
Future<bool> FakeRtpSender::setParameters(RtpParameters parameters) {
  validateRtpParameters(parameters);
  if (parameters.encodings.size() != parameters_.encodings.size()) {
    throw ArgumentError("The number of encodings cannot change");
  }
  auto arguments = rtpParametersToValue(parameters);
  // Null or true stores the parameters; completing with false keeps the old ones and returns
  // false. The callback captures this, so the sender must still be alive when a held call is
  // completed.
  return log_->record<bool>("setParameters", std::move(arguments), [this, parameters](const Value& result) {
    const bool applied = result.isNull() || result.asBool();
    if (applied) parameters_ = parameters;
    return applied;
  });
}

FakePeerConnection::FakePeerConnection(RtcConfiguration configuration, ValueMap configurationMap)
    : configuration_(std::move(configuration)), configurationMap_(std::move(configurationMap)) {}

Future<SessionDescription> FakePeerConnection::createOffer(ValueMap constraints) {
  // The counter moves when the call is made, not when it completes, so two held offers still get
  // distinct texts, fake-offer-1 and fake-offer-2.
  const auto sdp = "fake-offer-" + std::to_string(++offers_);
  return log_->record<SessionDescription>("createOffer", std::move(constraints),
                                          [sdp](const Value& r) { return descriptionOr(r, "offer", sdp); });
}

Future<SessionDescription> FakePeerConnection::createAnswer(ValueMap constraints) {
  const auto sdp = "fake-answer-" + std::to_string(++answers_);
  return log_->record<SessionDescription>("createAnswer", std::move(constraints),
                                          [sdp](const Value& r) { return descriptionOr(r, "answer", sdp); });
}

// An offer leads to haveLocalOffer, and every other type leads to stable. The description is
// stored before the signaling event, so a listener that reacts to the event finds it in place.
// Held calls take effect in the order they are completed, not the order they were made.
Future<void> FakePeerConnection::setLocalDescription(SessionDescription description) {
  return log_->record<void>("setLocalDescription", descriptionMap(description), [this, description](const Value&) {
    local_ = description;
    setSignalingState(description.type == "offer" ? SignalingState::haveLocalOffer : SignalingState::stable);
  });
}

Future<void> FakePeerConnection::setRemoteDescription(SessionDescription description) {
  return log_->record<void>("setRemoteDescription", descriptionMap(description), [this, description](const Value&) {
    remote_ = description;
    setSignalingState(description.type == "offer" ? SignalingState::haveRemoteOffer : SignalingState::stable);
  });
}

// With a null result the stored description is read at completion, so a held call sees whatever
// was set in the meantime.
Future<std::optional<SessionDescription>> FakePeerConnection::getLocalDescription() {
  return log_->record<std::optional<SessionDescription>>("getLocalDescription", {}, [this](const Value& r) {
    return r.isNull() ? local_ : std::optional(descriptionOr(r, "", ""));
  });
}

Future<std::optional<SessionDescription>> FakePeerConnection::getRemoteDescription() {
  return log_->record<std::optional<SessionDescription>>("getRemoteDescription", {}, [this](const Value& r) {
    return r.isNull() ? remote_ : std::optional(descriptionOr(r, "", ""));
  });
}

// Candidates are appended on completion, so the list leaves out held and failed calls; those can
// be found only in the log.
Future<void> FakePeerConnection::addCandidate(IceCandidate candidate) {
  ValueMap arguments{{"candidate", candidate.candidate},
                     {"sdpMid", candidate.sdpMid ? Value(*candidate.sdpMid) : Value()},
                     {"sdpMLineIndex", candidate.sdpMLineIndex ? Value(*candidate.sdpMLineIndex) : Value()}};
  return log_->record<void>("addCandidate", std::move(arguments),
                            [this, candidate](const Value&) { addedCandidates_.push_back(candidate); });
}

Future<void> FakePeerConnection::restartIce() {
  return log_->record<void>("restartIce", {}, [](const Value&) {});
}

Future<void> FakePeerConnection::setConfiguration(ValueMap configuration) {
  // Parsing comes first, so a configuration that makes it throw is neither recorded nor stored.
  // The parsed form and the raw map are then replaced together and keep describing the same
  // configuration.
  auto parsed = RtcConfiguration::fromMap(configuration);
  return log_->record<void>("setConfiguration", configuration, [this, parsed, configuration](const Value&) {
    configuration_ = parsed;
    configurationMap_ = configuration;
  });
}

Future<SignalingState> FakePeerConnection::getSignalingState() {
  return log_->record<SignalingState>("getSignalingState", {}, [this](const Value& r) {
    return r.isNull() ? signalingState_ : signalingStateNamed(r.asString());
  });
}

Future<std::optional<PeerConnectionState>> FakePeerConnection::getConnectionState() {
  return log_->record<std::optional<PeerConnectionState>>("getConnectionState", {}, [this](const Value& r) {
    return r.isNull() ? connectionState_ : connectionStateNamed(r.asString());
  });
}

// A test can complete this with a list of maps instead of relying on stats_. In each entry
// timestampMs and values may be left out, giving 0.0 and an empty map; id and type are read
// without such a fallback.
Future<std::vector<StatsReport>> FakePeerConnection::getStats() {
  return log_->record<std::vector<StatsReport>>("getStats", {}, [this](const Value& r) {
    if (r.isNull()) return stats_;
    std::vector<StatsReport> reports;
    for (const auto& entry : r.asList()) {
      const auto& map = entry.asMap();
      reports.push_back({map.get("id").asString(), map.get("type").asString(),
                         map.get("timestampMs").isNull() ? 0.0 : map.get("timestampMs").asNumber(),
                         map.get("values").isNull() ? ValueMap{} : map.get("values").asMap()});
    }
    return reports;
  });
}

Future<std::shared_ptr<RtpTransceiver>> FakePeerConnection::addTransceiver(std::shared_ptr<MediaStreamTrack> track,
                                                                           TransceiverInit init) {
  RtpParameters parameters;
  // An empty list becomes one default encoding. The sender then starts with one, and a later
  // setParameters on it must pass exactly one as well.
  parameters.encodings = init.sendEncodings.empty() ? std::vector<RtpEncodingParameters>{RtpEncodingParameters{}}
                                                    : init.sendEncodings;
  validateRtpParameters(parameters);
  ValueList streamIds;
  for (const auto& stream : init.streams) streamIds.push_back(stream->id());
  ValueMap arguments{{"trackId", track ? Value(track->id()) : Value()},
                     {"direction", toString(init.direction)},
                     {"streamIds", std::move(streamIds)},
                     {"sendEncodings", rtpParametersToValue(parameters).asMap().get("encodings")}};
  // The sender and transceiver come into being only on completion, so a held call adds nothing to
  // transceivers_. The value given to complete() is ignored. Passing log_ on makes the sender's
  // setParameters calls show up in this connection's log.
  return log_->record<std::shared_ptr<RtpTransceiver>>(
      "addTransceiver", std::move(arguments), [this, track, init, parameters](const Value&) {
        auto sender = std::make_shared<FakeRtpSender>(track, parameters, log_);
        auto transceiver = std::make_shared<FakeRtpTransceiver>(init.direction, sender);
        transceivers_.push_back(transceiver);
        return std::static_pointer_cast<RtpTransceiver>(transceiver);
      });
}

// The recorded arguments hold every option as a key, null when unset. The channel is made and
// listed on completion, and it shares this connection's log, where its sends are told apart by
// label.
Future<std::shared_ptr<DataChannel>> FakePeerConnection::createDataChannel(std::string label, DataChannelInit init) {
  ValueMap arguments{{"label", label},
                     {"ordered", init.ordered},
                     {"maxRetransmits", init.maxRetransmits ? Value(*init.maxRetransmits) : Value()},
                     {"maxPacketLifeTime", init.maxPacketLifeTime ? Value(*init.maxPacketLifeTime) : Value()},
                     {"protocol", init.protocol},
                     {"negotiated", init.negotiated},
                     {"id", init.id ? Value(*init.id) : Value()}};
  return log_->record<std::shared_ptr<DataChannel>>("createDataChannel", std::move(arguments),
                                                    [this, label, init](const Value&) {
                                                      auto channel = std::make_shared<FakeDataChannel>(label, init, log_);
                                                      channels_.push_back(channel);
                                                      return std::static_pointer_cast<DataChannel>(channel);
                                                    });
}

// Each close is recorded, but only the first to complete changes state, so closed is announced
// once. The signaling state is written directly, without an event on signalingStates_; a test
// waiting for the close should listen to the connection states.
Future<void> FakePeerConnection::close() {
  return log_->record<void>("close", {}, [this](const Value&) {
    if (closed_) return;
    closed_ = true;
    signalingState_ = SignalingState::closed;
    connectionState_ = PeerConnectionState::closed;
    connectionStates_.add(PeerConnectionState::closed);
  });
}

// Sets a flag and nothing else: the connection is not closed by it, and its states stay as they
// were.
Future<void> FakePeerConnection::dispose() {
  return log_->record<void>("dispose", {}, [this](const Value&) { disposed_ = true; });
}

// Searches from the newest, so when a label is reused the latest channel is returned. The result
// is null if there is none, which includes a creation that is still held.
std::shared_ptr<FakeDataChannel> FakePeerConnection::createdChannel(const std::string& label) const {
  for (auto it = channels_.rbegin(); it != channels_.rend(); ++it) {
    if ((*it)->label() == label) return *it;
  }
  return nullptr;
}

// Lets a test drive the connection state without a recorded call. Unlike setSignalingState it does
// not filter repeats, so setting the same state twice adds two events.
void FakePeerConnection::setConnectionState(PeerConnectionState state) {
  connectionState_ = state;
  connectionStates_.add(state);
}

void FakePeerConnection::setSignalingState(SignalingState state) {
  if (signalingState_ == state) return;
  signalingState_ = state;
  signalingStates_.add(state);
}

Future<void> FakeWebRtcEngine::initialize() { return log_.record<void>("initialize", {}, [](const Value&) {}); }

// The configuration is parsed before recording, and the connection is created on completion. While
// the call is held, or after it failed, connections_ has no entry for it. The connection is not
// given the engine's log, so its calls must be looked up on the connection.
Future<std::shared_ptr<PeerConnection>> FakeWebRtcEngine::createPeerConnection(ValueMap configuration) {
  auto parsed = RtcConfiguration::fromMap(configuration);
  return log_.record<std::shared_ptr<PeerConnection>>(
      "createPeerConnection", configuration, [this, parsed, configuration](const Value&) {
        auto connection = std::make_shared<FakePeerConnection>(parsed, configuration);
        connections_.push_back(connection);
        return std::static_pointer_cast<PeerConnection>(connection);
      });
}

// Throws when the list is empty, because calling back() on an empty vector is undefined.
std::shared_ptr<FakePeerConnection> FakeWebRtcEngine::lastPeerConnection() const {
  if (connections_.empty()) throw StateError("No peer connection was made");
  return connections_.back();
}

}  // namespace orvane::rtc
