/*
 * Carries the phone through pairing, joining a room, signed signaling and remote input, and leaves
 * the WebRTC work to a PhonePeer. Input lines enter at handleLine, which runs this client's own
 * commands and passes the other lines to the peer; outcomes leave through output_. A pairing has
 * to exist before confirm or join, and join opens the signaling that sendControl requires. Host
 * messages run from receive through intake to act and on to the peer, whose lines return through
 * fromPeer. The coroutines share pairing_ and signaling_, which can change during an await, so
 * several steps check them again afterwards.
 */
#include "phone_client.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/async/spawn.h"
#include "core/base64.h"
#include "core/errors.h"
#include "core/json.h"
#include "pairing_link.h"
#include "protocol/control_message.h"
#include "protocol/field_readers.h"
#include "protocol/remote_source.h"
#include "session/diagnostics/diagnostic_ids.h"

namespace orvane::phone {

using protocol::ControlType;
using protocol::ProtocolEnvelope;
using protocol::SignalType;

namespace {

constexpr std::size_t kMaxPacketBytes = 262'144;
constexpr const char* kHostRole = "host";

// Marks a pairing step as running for as long as the step's coroutine lives.
class PairingStep {
 public:
  // Keeps a reference to the client's flag, so the client must outlive the step; the coroutines
  // hold self for that. Two steps must not overlap, as the first to end would clear the flag for
  // both: handleCommand refuses a new step while it is set.
  explicit PairingStep(bool& busy) : busy_(busy) { busy_ = true; }
  ~PairingStep() { busy_ = false; }
  PairingStep(const PairingStep&) = delete;
  PairingStep& operator=(const PairingStep&) = delete;

 private:
  bool& busy_;
};

// The safety code as typed: case, spaces and dashes do not matter.
std::string comparableCode(const std::string& code) {
  // "ab-12 cd" becomes "AB12CD". The cast to unsigned char is needed because std::toupper is
  // undefined for negative values.
  std::string out;
  for (char c : code) {
    if (c != ' ' && c != '-') out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

// The payload keys a command passes on to its control message; what the
// message allows is checked by ControlMessage::fromJson before sending.
ValueMap pick(const ValueMap& command, std::initializer_list<const char*> keys) {
  // A key the command lacks is left out of the payload, not sent as null.
  ValueMap payload;
  for (const char* key : keys) {
    if (command.contains(key)) payload.set(key, command.get(key));
  }
  return payload;
}

ControlType pointerType(const ValueMap& command) {
  const std::string action = protocol::requiredString(command, "action");
  if (action == "move") return ControlType::pointerMove;
  if (action == "down") return ControlType::pointerDown;
  if (action == "up") return ControlType::pointerUp;
  throw FormatException("A pointer action is \"move\", \"down\" or \"up\"");
}

ControlType keyType(const ValueMap& command) {
  const std::string action = protocol::requiredString(command, "action");
  if (action == "down") return ControlType::keyDown;
  if (action == "up") return ControlType::keyUp;
  throw FormatException("A key action is \"down\" or \"up\"");
}

}  // namespace

// The peer is added after construction because its callback needs a weak pointer to the client,
// which exists only once a shared_ptr owns it. The pointer is weak since the client owns the peer:
// a strong one would form a cycle and keep both alive.
std::shared_ptr<PhoneClient> PhoneClient::create(Options options, Output output) {
  auto client = std::shared_ptr<PhoneClient>(new PhoneClient(std::move(options), std::move(output)));
  std::weak_ptr<PhoneClient> weak = client;
  client->peer_ = std::make_shared<PhonePeer>(
      client->options_.engine,
      [weak](const ValueMap& line) {
        if (auto self = weak.lock()) self->fromPeer(line);
      },
      client->options_.vanish, client->options_.peerConfiguration, client->options_.reportColours);
  return client;
}

// api_ reads options_, not the parameter, which has been moved from by then. This relies on
// options_ being declared before api_ in the class.
PhoneClient::PhoneClient(Options options, Output output)
    : options_(std::move(options)),
      output_(std::move(output)),
      api_(options_.http, options_.identity, options_.deviceId),
      endpointInstanceId_(session::createConnectionHealthLogInstanceId()) {}

// Returns false only when the peer says to stop. A failing command becomes an error line and the
// client goes on reading.
bool PhoneClient::handleLine(const std::string& line) {
  std::string type;
  ValueMap command;
  try {
    const Value parsed = parseJson(line);
    if (parsed.isMap()) {
      command = parsed.asMap();
      if (const auto* text = command.get("type").ifString()) type = *text;
    }
  } catch (const FormatException&) {
    // PhonePeer answers malformed lines.
  }
  // This list and the branches of handleCommand must agree: a name missing here goes to the peer,
  // and one without a branch there does nothing, with no error.
  static const std::vector<std::string> kCommands{"pair",   "confirm", "join", "list-sources", "select",
                                                  "pointer", "scroll",  "key",  "text", "repeat"};
  if (std::find(kCommands.begin(), kCommands.end(), type) == kCommands.end()) {
    const bool more = peer_->handleLine(line);
    if (!more) spawn(close(), [](std::exception_ptr) {});
    return more;
  }
  try {
    // Catches what a command throws directly. Failures inside the spawned coroutines arrive later,
    // through reportErrors.
    handleCommand(type, command);
  } catch (const std::exception&) {
    error(errorTextOf(std::current_exception()));
  }
  return true;
}

void PhoneClient::handleCommand(const std::string& type, const ValueMap& command) {
  if (type == "pair") {
    if (pairingBusy_) throw StateError("A pairing step is still running");
    const auto link = protocol::optionalString(command, "link");
    const auto code = protocol::optionalString(command, "code");
    // Equal means both or neither was given.
    if (link.has_value() == code.has_value()) throw FormatException("A pair needs either \"link\" or \"code\"");
    if (link) {
      const PairingLink parsed = parsePairingLink(*link);
      // The server gets the link as it was typed; the parsed parts only tell where to send it and
      // which host key to expect.
      spawn(pair(shared_from_this(), parsed.server, std::nullopt, *link, parsed.hostKey), reportErrors());
    } else {
      const std::string server = checkedServerOrigin(protocol::requiredString(command, "server"));
      // A bare code brings no host key, so pair has nothing to compare the room's key with, and
      // the user's check of the safety code has to do it.
      spawn(pair(shared_from_this(), server, *code, std::nullopt, std::nullopt), reportErrors());
    }
  } else if (type == "confirm") {
    if (pairingBusy_) throw StateError("A pairing step is still running");
    spawn(confirm(shared_from_this(), protocol::requiredString(command, "safetyCode")), reportErrors());
  } else if (type == "join") {
    if (pairingBusy_) throw StateError("A pairing step is still running");
    spawn(join(shared_from_this()), reportErrors());
  } else if (type == "list-sources") {
    ValueMap payload;
    // The command's "thumbnails" travels under another name, and its value is passed on unchanged.
    if (command.contains("thumbnails")) payload.set("thumbnailSourceIds", command.get("thumbnails"));
    sendControl(ControlType::requestSourceList, std::move(payload));
  } else if (type == "select") {
    sendControl(ControlType::selectSource, pick(command, {"sourceId"}));
  } else if (type == "pointer") {
    sendControl(pointerType(command), pick(command, {"x", "y", "button", "dragging"}));
  } else if (type == "scroll") {
    sendControl(ControlType::scroll, pick(command, {"deltaX", "deltaY", "x", "y"}));
  } else if (type == "key") {
    sendControl(keyType(command), pick(command, {"keyCode", "modifiers"}));
  } else if (type == "text") {
    sendControl(ControlType::text, pick(command, {"text"}));
  } else if (type == "repeat") {
    repeat(command);
  }
}

// A phone that floods the host: the input commands over and over, every
// message sent in this one turn.
void PhoneClient::repeat(const ValueMap& command) {
  const std::int64_t count = protocol::requiredInt(command, "count");
  // The limit counts rounds, not messages: 1000 rounds of two commands send 2000.
  if (count < 1 || count > kMaxRepeats) throw FormatException("A repeat's count is from 1 to 1000000");
  const auto* listed = command.get("commands").ifList();
  if (listed == nullptr || listed->empty()) throw FormatException("A repeat needs a \"commands\" array");
  std::vector<std::pair<std::string, ValueMap>> commands;
  // The list's shape and command types are checked before the first message goes out, so a wrong
  // type at the end sends nothing. Leaving "repeat" out of the allowed types also rules out
  // nesting.
  for (const auto& item : *listed) {
    ValueMap repeated = protocol::stringMap(item, "commands");
    std::string type = protocol::requiredString(repeated, "type");
    if (type != "pointer" && type != "scroll" && type != "key" && type != "text") {
      throw FormatException("A repeat repeats pointer, scroll, key and text commands");
    }
    commands.emplace_back(std::move(type), std::move(repeated));
  }
  // Commands A and B with a count of 2 go out as A, B, A, B. An exception from handleCommand ends
  // the whole repeat with one error line; messages already sent stay sent.
  for (std::int64_t i = 0; i < count; ++i) {
    for (const auto& [type, repeated] : commands) handleCommand(type, repeated);
  }
}

ErrorHandler PhoneClient::reportErrors() {
  // Holds the client weakly, so a handler waiting on a coroutine does not keep it alive; once the
  // client is gone the error is dropped. The exception is rethrown to sort it by type: a refusal
  // by the server adds its status and code to the line.
  return [weak = weak_from_this()](std::exception_ptr e) {
    auto self = weak.lock();
    if (!self) return;
    try {
      std::rethrow_exception(e);
    } catch (const PhoneApiError& refusal) {
      self->output_({{"type", "error"},
                     {"message", std::string(refusal.what())},
                     {"status", refusal.status()},
                     {"code", refusal.code()}});
    } catch (...) {
      self->error(errorTextOf(std::current_exception()));
    }
  };
}

void PhoneClient::error(const std::string& message) { output_({{"type", "error"}, {"message", message}}); }

// ---- Pairing and joining ----

Task<void> PhoneClient::pair(std::shared_ptr<PhoneClient> self, std::string server, std::optional<std::string> code,
                             std::optional<std::string> link, std::optional<std::string> linkHostKey) {
  // Set before the first await, so a second pairing command finds the flag up while this one waits
  // for the network.
  const PairingStep step(self->pairingBusy_);
  // A new pairing leaves the room joined before (the host may have closed
  // it already, as when it opens a fresh standby room).
  if (self->signaling_) {
    auto leaving = self->close();
    co_await leaving;
  }
  // Comes after the close, because leave needs the old pairing to sign its hang-up, and before the
  // join, so that a failed join leaves no pairing behind.
  self->pairing_.reset();
  auto joining = self->api_.join(server, self->options_.deviceName, std::move(code), std::move(link));
  PhoneRoomView room = co_await joining;
  // The server checks the link's host key too; the phone does not rely on it.
  if (linkHostKey && room.hostPublicKey != *linkHostKey) {
    throw StateError("The room's host key is not the key in the pairing link; not paired");
  }
  // The code both screens show is the host's: its key first, then the phone's.
  auto computing = session::DeviceIdentity::pairingSafetyCode(self->options_.identity->publicKey(),
                                                              room.hostPublicKey, room.pairingId);
  std::string safetyCode = co_await computing;
  // The token can be dereferenced because a join's answer without one has already thrown. It is
  // kept apart from the room, whose later views may carry none.
  Pairing pairing{server, *room.pairingToken, room.pairingId, safetyCode, room};
  self->pairing_ = std::move(pairing);
  // At this point the pairing is not confirmed: the safety code is shown so the user can compare
  // it with the host's and give it to confirm.
  self->output_({{"type", "paired"},
                 {"pairingId", room.pairingId},
                 {"phase", room.phase},
                 {"hostName", room.hostName},
                 {"hostDeviceId", room.hostDeviceId},
                 {"safetyCode", safetyCode}});
}

Task<void> PhoneClient::confirm(std::shared_ptr<PhoneClient> self, std::string safetyCode) {
  if (!self->pairing_) throw StateError("Pair first");
  // Compared on the phone before any request, so a wrong code leaves the pairing as it was and can
  // be typed again.
  if (comparableCode(safetyCode) != comparableCode(self->pairing_->safetyCode)) {
    throw StateError("The safety code does not match this pairing; not confirmed");
  }
  const PairingStep step(self->pairingBusy_);
  // A copy, since pairing_ may be replaced or reset while the request runs. The id comparison
  // after the await notices that and drops the late answer quietly.
  const Pairing pairing = *self->pairing_;
  auto confirming = self->api_.confirm(pairing.server, pairing.pairingId, pairing.pairingToken);
  const PhoneRoomView room = co_await confirming;
  if (!self->pairing_ || self->pairing_->pairingId != pairing.pairingId) co_return;
  // The safety code was computed from this host's key, so the user's agreement does not extend to
  // another host.
  if (room.hostPublicKey != pairing.room.hostPublicKey || room.hostDeviceId != pairing.room.hostDeviceId) {
    throw StateError("The room's host changed during the pairing");
  }
  self->pairing_->room = room;
  self->output_({{"type", "confirmed"}, {"phase", room.phase}, {"accessMode", room.accessMode}});
}

Task<void> PhoneClient::join(std::shared_ptr<PhoneClient> self) {
  if (!self->pairing_) throw StateError("Pair first");
  const PairingStep step(self->pairingBusy_);
  // Joining again (the host may have opened a new room for the pairing)
  // leaves the current room first.
  auto leaving = self->close();
  co_await leaving;
  // Read after the close, and as a copy that stays valid across the next await.
  const Pairing pairing = *self->pairing_;
  auto reading = self->api_.readRoom(pairing.server, pairing.pairingId, pairing.pairingToken);
  const PhoneRoomView room = co_await reading;
  // The answer is of no use if the pairing has changed or another socket has been opened in the
  // meantime.
  if (!self->pairing_ || self->pairing_->pairingId != pairing.pairingId || self->signaling_) co_return;
  if (room.ended) throw StateError("The room has ended");
  if (room.hostPublicKey != pairing.room.hostPublicKey || room.hostDeviceId != pairing.room.hostDeviceId) {
    throw StateError("The room's host is not the paired host");
  }
  // Stored before the socket opens: intake checks incoming messages against this room's session
  // and host.
  self->pairing_->room = room;
  // Control messages carry 0 until the host reports its selected source.
  self->geometryVersion_ = 0;
  auto transport = session::WebSocketSignalingTransport::create(
      room.webSocketUrl,
      {{"authorization", "Bearer " + room.socketToken},
       {"x-pellidor-role", "client"},
       {"x-pellidor-device", self->options_.deviceId}},
      self->options_.sockets);
  // Set before connecting, because intake drops messages while signaling_ is empty. The listeners
  // are added before connecting too, so a message that comes at once is not missed.
  self->signaling_ = transport;
  std::weak_ptr<PhoneClient> weak = self;
  self->subscriptions_.push_back(transport->messages().listen([weak](const ProtocolEnvelope& envelope) {
    if (auto me = weak.lock()) me->receive(envelope);
  }));
  // Only reports the closing; signaling_ stays set until close is called.
  self->subscriptions_.push_back(transport->closeEvents().listen([weak](const session::SignalingCloseEvent& event) {
    if (auto me = weak.lock()) {
      me->output_({{"type", "signaling-closed"},
                   {"code", event.closeCode ? Value(*event.closeCode) : Value()},
                   {"reason", event.closeReason ? Value(*event.closeReason) : Value()}});
    }
  }));
  co_await transport->connect();
  // close may have run during the connect. signaling_ is then empty or holds another transport,
  // and this join must not announce itself.
  if (self->signaling_ != transport) co_return;
  self->output_({{"type", "joined"}, {"sessionId", room.sessionId}, {"accessMode", room.accessMode}});
  self->sendHello();
}

Future<void> PhoneClient::close() {
  // Each leave waits for the one before it, so calls to close run one after another. A second call
  // finds no transport left and just repeats the resets.
  leaving_ = leave(shared_from_this(), leaving_);
  return leaving_;
}

Task<void> PhoneClient::leave(std::shared_ptr<PhoneClient> self, Future<void> previous) {
  // A leave still sending its hang-up finishes first.
  try {
    co_await previous;
  } catch (...) {
  }
  // Taken out before any further await, so that code running meanwhile sees that the room is left
  // and sendSignal drops new signals. The local pointer keeps the transport for the hang-up and
  // the close.
  auto transport = std::move(self->signaling_);
  self->subscriptions_.clear();
  // Waiting controls are forgotten without an "ack-missing" line: a timer that still fires finds
  // no entry.
  self->pending_.clear();
  self->heldCandidates_.clear();
  self->offered_ = false;
  self->answered_ = false;
  self->peer_->reset();
  if (!transport) co_return;
  // The host closes its side at once instead of waiting for the connection
  // to fail; a hang-up that cannot be sent changes nothing.
  if (self->pairing_) {
    try {
      // Built here and not through sendSignal, which does nothing once signaling_ is empty. It is
      // awaited so that it goes out before the transport closes.
      auto envelope = ProtocolEnvelope::create(self->pairing_->room.sessionId, self->options_.deviceId,
                                               SignalType::hangUp, ValueMap{});
      auto signing = self->options_.identity->signEnvelope(envelope, self->pairing_->room.hostDeviceId);
      const ProtocolEnvelope hangUp = co_await signing;
      auto sending = transport->send(hangUp);
      co_await sending;
    } catch (...) {
    }
  }
  auto closing = transport->close();
  co_await closing;
}

// ---- Signaling ----

void PhoneClient::sendHello() {
  sendSignal(SignalType::hello, ValueMap{{"role", "client"}, {"endpointInstanceId", endpointInstanceId_}});
}

void PhoneClient::sendSignal(SignalType type, ValueMap payload) {
  // Without a room the signal is dropped silently, as can happen when the peer or the host
  // triggers one while the client is leaving.
  if (!signaling_ || !pairing_) return;
  // Device "phone-01" with instance "abc" numbers its first signal "phone-01-abc-1". The number is
  // taken here, before the signing, so it follows the order of the calls.
  auto envelope = ProtocolEnvelope::create(pairing_->room.sessionId, options_.deviceId, type, std::move(payload),
                                           options_.deviceId + "-" + endpointInstanceId_ + "-" +
                                               std::to_string(++sentSignals_));
  spawn(sendSigned(shared_from_this(), std::move(envelope)), reportErrors());
}

Task<void> PhoneClient::sendSigned(std::shared_ptr<PhoneClient> self, ProtocolEnvelope envelope) {
  if (!self->pairing_) co_return;
  auto signing = self->options_.identity->signEnvelope(envelope, self->pairing_->room.hostDeviceId);
  const ProtocolEnvelope signedEnvelope = co_await signing;
  // Read after the signing, because the room may have been left meanwhile. The local copy keeps
  // the transport alive during the send.
  auto transport = self->signaling_;
  if (!transport) co_return;
  co_await transport->send(signedEnvelope);
}

// Links each message to the one before. Verification is asynchronous, so without the chain a
// candidate could overtake the offer it belongs to.
void PhoneClient::receive(const ProtocolEnvelope& envelope) {
  intakeChain_ = intake(shared_from_this(), intakeChain_, envelope);
}

Task<void> PhoneClient::intake(std::shared_ptr<PhoneClient> self, Future<void> previous, ProtocolEnvelope envelope) {
  try {
    co_await previous;
  } catch (...) {
    // Each step reports its own failure.
  }
  try {
    // A message can wait in the chain until after the room was left.
    if (!self->pairing_ || !self->signaling_) co_return;
    // Refers into pairing_, so it must not be read after the await below.
    const PhoneRoomView& room = self->pairing_->room;
    // Messages of another session are dropped without an error.
    if (envelope.sessionId() != room.sessionId) co_return;
    // Server messages end here with at most an output line. They do not reach act, which takes
    // only messages that passed the check against the host's key.
    if (envelope.senderDeviceId() == "server") {
      if (envelope.type() == SignalType::error || envelope.type() == SignalType::hangUp) {
        self->output_({{"type", envelope.type() == SignalType::error ? "server-error" : "hang-up"},
                       {"code", envelope.payload().get("code")},
                       {"reason", envelope.payload().get("reason")}});
      }
      co_return;
    }
    if (envelope.senderDeviceId() != room.hostDeviceId) {
      throw StateError("A signaling message came from a device other than the paired host");
    }
    const std::int64_t nowMs = Loop::current().utcNowMicroseconds() / 1000;
    // The difference counts in both directions: a message from too far ahead is refused like one
    // that is too old.
    if (std::llabs(nowMs - envelope.sentAtMs()) > kMaxClockSkewMs) {
      throw StateError("A signaling message from the host is outside the accepted time window");
    }
    // Checks against the host key that join compared with the paired one, and with this phone as
    // the receiver.
    auto verifying = session::DeviceIdentity::verifyEnvelope(envelope, self->options_.deviceId, room.hostPublicKey);
    const bool valid = co_await verifying;
    // Asked before the result is used, so a room left during the check produces no error line.
    if (!self->signaling_) co_return;
    if (!valid) throw StateError("A signaling message from the host failed identity verification");
    self->act(envelope);
  } catch (...) {
    // Nothing escapes, so one bad message costs an error line and the chain goes on with the next.
    self->error(errorTextOf(std::current_exception()));
  }
}

void PhoneClient::act(const ProtocolEnvelope& envelope) {
  const ValueMap& payload = envelope.payload();
  switch (envelope.type()) {
    case SignalType::hello:
      // A hello that does not name the host's role gets no reply.
      if (protocol::optionalString(payload, "role") != std::optional<std::string>(kHostRole)) return;
      // A hello after an offer means the host built a new peer connection:
      // the next offer starts over.
      if (offered_) {
        peer_->reset();
        offered_ = false;
        answered_ = false;
        heldCandidates_.clear();
      }
      sendHello();
      return;
    case SignalType::offer: {
      const std::string sdp = protocol::requiredString(payload, "sdp");
      if (protocol::requiredString(payload, "descriptionType") != "offer") {
        throw FormatException("An offer signal must contain an offer description");
      }
      // The flags change before the peer gets the offer. If the peer answers within this call,
      // fromPeer sets answered_, and clearing it afterwards would leave later candidates held.
      offered_ = true;
      answered_ = false;
      peer_->handleLine(toJson(Value(ValueMap{{"type", "offer"}, {"sdp", sdp}})));
      return;
    }
    case SignalType::iceCandidate: {
      ValueMap line{{"type", "candidate"},
                    {"candidate", protocol::requiredString(payload, "candidate")},
                    {"sdpMid", payload.get("sdpMid")},
                    {"sdpMLineIndex", payload.get("sdpMLineIndex")}};
      // Candidates that come before the answer wait in heldCandidates_, and fromPeer hands them
      // over in order of arrival. Beyond the limit the new one is refused with an error and those
      // already held are kept.
      if (answered_) {
        peer_->handleLine(toJson(Value(line)));
      } else if (heldCandidates_.size() < kMaxHeldCandidates) {
        heldCandidates_.push_back(std::move(line));
      } else {
        throw StateError("Too many host candidates arrived before the answer");
      }
      return;
    }
    case SignalType::hangUp:
      // Only reports it. Code and reason are null so that the line has the same keys as a hang-up
      // from the server.
      output_({{"type", "hang-up"}, {"code", Value()}, {"reason", Value()}});
      return;
    case SignalType::ping:
      sendSignal(SignalType::pong, ValueMap{{"replyTo", envelope.messageId()}});
      return;
    default:
      return;
  }
}

void PhoneClient::fromPeer(const ValueMap& line) {
  const auto* type = line.get("type").ifString();
  // Outside a room the peer's lines go straight to the output, so the peer can also be driven by
  // hand. A line without a text type takes the same way.
  if (!signaling_ || !type) {
    output_(line);
    return;
  }
  if (*type == "answer") {
    sendSignal(SignalType::answer, ValueMap{{"sdp", line.get("sdp")}, {"descriptionType", "answer"}});
    answered_ = true;
    // Moved to a local first, since handleLine may call back into this client while the loop runs;
    // the clear gives the moved-from list a defined, empty state.
    auto held = std::move(heldCandidates_);
    heldCandidates_.clear();
    for (const auto& candidate : held) peer_->handleLine(toJson(Value(candidate)));
  } else if (*type == "candidate") {
    sendSignal(SignalType::iceCandidate, ValueMap{{"candidate", line.get("candidate")},
                                                  {"sdpMid", line.get("sdpMid")},
                                                  {"sdpMLineIndex", line.get("sdpMLineIndex")}});
  } else if (*type == "message") {
    try {
      // A bad packet from the host becomes an error line and does not end the session.
      handlePacket(line.get("text").asString());
    } catch (const std::exception&) {
      error("A data packet from the host is invalid: " + errorTextOf(std::current_exception()));
    }
  } else {
    output_(line);
  }
}

// ---- Data channels ----

void PhoneClient::handlePacket(const std::string& text) {
  // Checked before parsing, so an oversized packet costs no parsing work.
  if (text.size() > kMaxPacketBytes) throw FormatException("The packet exceeds 256 KiB");
  const Value decoded = parseJson(text);
  if (!decoded.isMap()) throw FormatException("A packet must be a JSON object");
  const ValueMap& packet = decoded.asMap();
  const ValueMap message = protocol::stringMap(packet.get("message"), "message");
  const std::string kind = protocol::requiredString(packet, "kind");
  if (kind == "input-ack") {
    handleAcknowledgement(message);
  } else if (kind == "signal") {
    handleDataSignal(ProtocolEnvelope::fromJson(message));
  } else {
    throw FormatException("Unknown packet kind " + kind);
  }
}

void PhoneClient::handleAcknowledgement(const ValueMap& message) {
  const std::int64_t sequence = protocol::requiredInt(message, "sequence");
  const std::string disposition = protocol::requiredString(message, "disposition");
  if (disposition != "applied" && disposition != "ignored" && disposition != "rejected") {
    throw FormatException("Unknown acknowledgement disposition " + disposition);
  }
  const auto reason = protocol::optionalString(message, "reason");
  // A second acknowledgement for the same control, or one that comes after its timeout, finds no
  // entry and is reported as an error.
  const auto found = pending_.find(sequence);
  if (found == pending_.end()) {
    throw StateError("An acknowledgement for control " + std::to_string(sequence) + ", which awaits none");
  }
  // Built before the erase, because it reads the control's type from the entry.
  ValueMap line{{"type", "ack"},
                {"sequence", sequence},
                {"control", std::string(protocol::toWire(found->second.type))},
                {"disposition", disposition}};
  if (reason) line.set("reason", *reason);
  pending_.erase(found);
  output_(line);
}

void PhoneClient::handleDataSignal(const ProtocolEnvelope& envelope) {
  // The data channel's signals must name the same session and host as the room that was joined.
  if (!pairing_ || envelope.sessionId() != pairing_->room.sessionId ||
      envelope.senderDeviceId() != pairing_->room.hostDeviceId) {
    throw FormatException("A data signal does not come from this room's host");
  }
  const ValueMap& payload = envelope.payload();
  switch (envelope.type()) {
    case SignalType::sourceList: {
      ValueList sources;
      const auto* listed = payload.get("sources").ifList();
      if (!listed) throw FormatException("A source list needs a \"sources\" array");
      for (const auto& item : *listed) {
        // Reading each source and writing it out again validates it and gives the output one form.
        // A single bad source refuses the whole list.
        sources.push_back(protocol::RemoteSource::fromJson(protocol::stringMap(item, "sources")).toJson());
      }
      ValueMap line{{"type", "sources"}, {"sources", std::move(sources)}};
      if (payload.get("truncated") == Value(true)) line.set("truncated", true);
      output_(line);
      return;
    }
    case SignalType::sourceChanged: {
      const Value& source = payload.get("source");
      if (source.isNull()) {
        // A host with nothing selected says so after each source list
        // without a reason.
        ValueMap line{{"type", "source"}, {"source", Value()}};
        if (!payload.get("reason").isNull()) line.set("reason", protocol::requiredString(payload, "reason"));
        output_(line);
        return;
      }
      const auto selected = protocol::RemoteSource::fromJson(protocol::stringMap(source, "source"));
      // Later control messages carry this version, which ties their coordinates to the geometry
      // the phone last heard of.
      geometryVersion_ = selected.geometryVersion();
      output_({{"type", "source"}, {"source", selected.toJson()}});
      return;
    }
    case SignalType::sourceThumbnail: {
      ValueMap line{{"type", "thumbnail"},
                    {"sourceId", protocol::requiredString(payload, "sourceId")},
                    {"geometryVersion", protocol::requiredInt(payload, "geometryVersion")}};
      if (payload.get("unavailable") == Value(true)) {
        line.set("unavailable", true);
      } else {
        line.set("mimeType", protocol::requiredString(payload, "mimeType"));
        const auto bytes = base64Decode(protocol::requiredString(payload, "data"));
        if (!bytes) throw FormatException("A thumbnail's data is not base64");
        // The line reports the size of the image, not its content: the data "AAAA" gives 3 bytes.
        line.set("bytes", static_cast<std::int64_t>(bytes->size()));
      }
      output_(line);
      return;
    }
    case SignalType::controlAvailability: {
      ValueMap line{{"type", "availability"}, {"available", protocol::requiredBool(payload, "available")}};
      if (const auto reason = protocol::optionalString(payload, "reason")) line.set("reason", *reason);
      // Optional: a value that is not an integer is left out rather than refused.
      if (payload.get("resumeAtMs").isInt()) line.set("resumeAtMs", payload.get("resumeAtMs"));
      output_(line);
      return;
    }
    default:
      // Stricter than act, which ignores signal types it does not handle.
      throw FormatException("The host sent an unexpected data signal");
  }
}

void PhoneClient::sendControl(ControlType type, ValueMap payload) {
  if (!signaling_) throw StateError("Join a room first");
  // nextSequence_ advances only after the send, so a message refused by the check or by the peer
  // uses up no number: if 5 fails, the next message is 5 again.
  const protocol::ControlMessage message(nextSequence_, geometryVersion_, type, std::move(payload));
  // Only well-formed messages leave: the host rejects the others whole.
  (void)protocol::ControlMessage::fromJson(message.toJson());
  // Pointer moves go out under a label of their own, apart from the other controls.
  const std::string label = type == ControlType::pointerMove ? "pointer" : "control";
  peer_->send(label, toJson(Value(ValueMap{{"kind", "control"}, {"message", message.toJson()}})));
  const std::int64_t sequence = nextSequence_++;
  output_({{"type", "sent"}, {"sequence", sequence}, {"control", std::string(protocol::toWire(type))}});
  // The host answers every control message but pointer moves.
  if (type == ControlType::pointerMove) return;
  // Weak, so a running timer does not keep the client alive.
  std::weak_ptr<PhoneClient> weak = weak_from_this();
  pending_[sequence] = PendingAcknowledgement{
      type, Timer::oneShot(options_.acknowledgementTimeout, [weak, sequence] {
        auto self = weak.lock();
        if (!self) return;
        // The acknowledgement may have come first and removed the entry; then there is nothing to
        // report.
        const auto found = self->pending_.find(sequence);
        if (found == self->pending_.end()) return;
        const std::string control(protocol::toWire(found->second.type));
        self->pending_.erase(found);
        self->output_({{"type", "ack-missing"}, {"sequence", sequence}, {"control", control}});
      })};
}

}  // namespace orvane::phone
