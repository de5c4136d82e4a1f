/*
 * Passes signaling frames between the host and the phone of a room session, checking both the
 * upgrade and each frame against the room's current record. upgrade creates a Party for an
 * accepted request, and the socket's events come back through it to opened, received and ended,
 * which work on the session's two places in sessions_. A frame that fails a check is answered to
 * its sender with an error signal and the connection stays open; one that passes goes on as the
 * unchanged text. closeExpired and closeSession end sessions from the server's side. Nothing here
 * locks sessions_, so calls must stay on the server's thread.
 */
#include "relay.h"

#include "core/base64.h"
#include "core/errors.h"
#include "core/json.h"
#include "platform/crypto.h"
#include "protocol/protocol_envelope.h"
#include "session/identity/device_identity.h"

namespace orvane::devserver {

namespace {

UpgradeDecision refused(int status, std::string code, std::string error) {
  return UpgradeDecision{refusalAnswer(Refusal{status, std::move(code), std::move(error)}), nullptr};
}

// A signal the relay sends in its own name, as frame text.
std::string serverSignalText(const std::string& sessionId, protocol::SignalType type, ValueMap payload) {
  // The factor turns milliseconds into microseconds: 1,700,000,000,000 becomes
  // 1,700,000,000,000,000. "server" stands where a peer's envelope has its device id.
  const auto envelope =
      protocol::ProtocolEnvelope::createAt(nowMs() * 1000, sessionId, "server", type, std::move(payload));
  return toJson(Value(envelope.toJson()));
}

}  // namespace

// One side of a session, tying a socket to the identity proven at the upgrade. It must be held by
// a shared_ptr, as upgrade creates it, because its callbacks pass shared_from_this(). The Relay it
// refers to must outlive it.
struct Relay::Party : RelayListener, std::enable_shared_from_this<Relay::Party> {
  Party(Relay& relay, std::string sessionId, std::string role, std::string deviceId)
      : relay(relay), sessionId(std::move(sessionId)), role(std::move(role)), deviceId(std::move(deviceId)) {}

  void opened(std::shared_ptr<RelaySocket> opened) override {
    // Set before the relay is told, since Relay::opened may send peerJoined through this socket at
    // once.
    socket = std::move(opened);
    relay.opened(shared_from_this());
  }
  void received(std::string text, bool binary) override { relay.received(shared_from_this(), text, binary); }
  void ended(std::optional<int>) override { relay.ended(shared_from_this()); }

  Relay& relay;
  std::string sessionId;
  std::string role;
  std::string deviceId;
  // Weak: the socket owns its listener, and pending I/O owns the socket.
  std::weak_ptr<RelaySocket> socket;

  void send(const std::string& text) {
    // When the socket is already gone the text is dropped without an error.
    if (auto open = socket.lock()) open->sendText(text);
  }
};

// Checks the path, the headers, the room and then the ticket for the role. Nothing enters
// sessions_ here; that waits for opened, so a handshake that never completes leaves no entry.
UpgradeDecision Relay::upgrade(const ServerRequest& request) {
  const Route route = Route::of(request.target);
  if (request.method != "GET" || !route.is({"v1", "signal", "*"})) {
    return refused(404, "not_found", "There is no relay at this path.");
  }
  const std::string& sessionId = route.segments[2];
  std::optional<std::string> token;
  try {
    token = bearerToken(request);
  } catch (const Refusal& refusal) {
    // Refusals leave upgrade as return values, so one thrown while reading the token is converted
    // here.
    return refused(refusal.status, refusal.code, refusal.error);
  }
  const auto role = singleHeader(request, "x-pellidor-role");
  const auto deviceId = singleHeader(request, "x-pellidor-device");
  if (!token || !role || !deviceId) {
    return refused(401, "socket_headers_missing", "The upgrade needs a bearer token, x-pellidor-role and x-pellidor-device.");
  }
  const auto room = rooms_.roomOfSession(sessionId);
  if (!room) return refused(404, "session_not_found", "There is no such room session.");
  if (room->get("ended") == Value(true)) return refused(401, "authorization_revoked", "The room session has ended.");
  // A room is expired from the very millisecond it names: with expiresAtMs 5000, 4999 passes and
  // 5000 is refused. closeExpired compares the same way.
  if (intOf(*room, "expiresAtMs") <= nowMs()) return refused(401, "authorization_expired", "The room ticket expired.");
  // May be empty. A host is accepted without a pairing, so it can wait for its phone; a client
  // needs one, because its device id is compared with the pairing's.
  const auto pairing = rooms_.pairing(textOf(*room, "pairingId"));
  if (*role == "host") {
    if (secretDigest(*token) != textOf(*room, "hostTicketDigest") || *deviceId != textOf(*room, "hostDeviceId")) {
      return refused(401, "ticket_invalid", "The ticket is not this host's ticket for the session.");
    }
  } else if (*role == "client") {
    if (!pairing || secretDigest(*token) != textOf(*room, "phoneTicketDigest") ||
        *deviceId != textOf(*pairing, "peerDeviceId")) {
      return refused(401, "ticket_invalid", "The ticket is not this phone's ticket for the session.");
    }
  } else {
    return refused(400, "role_invalid", "The role must be host or client.");
  }
  return UpgradeDecision{std::nullopt, std::make_shared<Party>(*this, sessionId, *role, *deviceId)};
}

void Relay::opened(const std::shared_ptr<Party>& party) {
  // Creates the entry for the first side to arrive. A reconnecting side takes over the place of
  // its earlier connection.
  Session& session = sessions_[party->sessionId];
  (party->role == "host" ? session.host : session.client) = party;
  // The host learns that its phone is on the line.
  if (session.host && session.client) {
    // Sent whichever side came second, and again when either side reconnects while the other is
    // present.
    session.host->send(
        serverSignalText(party->sessionId, protocol::SignalType::peerJoined, {{"deviceId", session.client->deviceId}}));
  }
}

void Relay::ended(const std::shared_ptr<Party>& party) {
  const auto found = sessions_.find(party->sessionId);
  // closeSession erases the entry before it closes the sockets, so their ends find nothing to do
  // here.
  if (found == sessions_.end()) return;
  // Compares the party itself and not its role, so the late end of a replaced connection leaves
  // its successor in place.
  if (found->second.host == party) found->second.host.reset();
  if (found->second.client == party) found->second.client.reset();
  if (!found->second.host && !found->second.client) sessions_.erase(found);
}

void Relay::refuse(Party& party, const std::string& code, const std::string& reason) {
  party.send(serverSignalText(party.sessionId, protocol::SignalType::error, {{"code", code}, {"reason", reason}}));
}

// The checks run from the frame's form to its session and sender, then the room's state and last
// the signature. The first failure answers the sender and returns, so nothing of a refused frame
// reaches the other side.
void Relay::received(const std::shared_ptr<Party>& party, const std::string& text, bool binary) {
  if (binary) return refuse(*party, "frame_not_text", "Signaling frames must be text.");
  if (text.size() > kMaxFrameBytes) return refuse(*party, "frame_too_large", "Signaling frames are at most 64 KiB.");
  std::optional<protocol::ProtocolEnvelope> envelope;
  try {
    const Value parsed = parseJson(text);
    if (!parsed.isMap()) return refuse(*party, "envelope_invalid", "A frame must be a JSON object.");
    envelope = protocol::ProtocolEnvelope::fromJson(parsed.asMap());
  } catch (const FormatException& error) {
    return refuse(*party, "envelope_invalid", error.what());
  }
  if (envelope->sessionId() != party->sessionId) {
    return refuse(*party, "session_mismatch", "The envelope names another session.");
  }
  if (envelope->senderDeviceId() != party->deviceId) {
    return refuse(*party, "sender_mismatch", "The envelope's sender is not this socket's device.");
  }
  // Without this, one side could make the other believe that the server had reported a join or an
  // error.
  if (envelope->type() == protocol::SignalType::peerJoined || envelope->type() == protocol::SignalType::error) {
    return refuse(*party, "server_only_signal", "Only the server sends this signal.");
  }
  // Read again for each frame, because the room may have ended or been unlocked since the socket
  // opened.
  const auto room = rooms_.roomOfSession(party->sessionId);
  const auto pairing = room ? rooms_.pairing(textOf(*room, "pairingId")) : std::nullopt;
  if (!room || !pairing || room->get("ended") == Value(true)) {
    return refuse(*party, "session_ended", "The room session has ended.");
  }
  const auto type = envelope->type();
  // Only these three types wait for the unlocking; other signals still pass in a locked room.
  if (textOf(*room, "accessMode") == "locked" && (type == protocol::SignalType::offer ||
                                                 type == protocol::SignalType::answer ||
                                                 type == protocol::SignalType::iceCandidate)) {
    return refuse(*party, "room_locked", "No peer connection may start before the lease is confirmed.");
  }
  if (pairing->get("identityRequired") == Value(true)) {
    const bool fromHost = party->role == "host";
    // The recipient is part of the signed text, so an envelope signed for one device does not
    // verify for another. For a frame from the client, the recipient is the room's hostDeviceId
    // and the key is the pairing's peerPublicKey.
    const std::string recipient = fromHost ? textOf(*pairing, "peerDeviceId") : textOf(*room, "hostDeviceId");
    const std::string senderKey = fromHost ? textOf(*room, "hostPublicKey") : textOf(*pairing, "peerPublicKey");
    const auto key = base64UrlDecode(senderKey);
    const auto signature = envelope->signature() ? base64UrlDecode(*envelope->signature()) : std::nullopt;
    bool valid = false;
    try {
      // A missing signature, text that does not decode and a FormatException all leave valid false
      // and end in the same refusal.
      valid = key && signature &&
              platform::ed25519Verify(*key, platform::bytesOf(session::envelopeSigningText(*envelope, recipient)),
                                      *signature);
    } catch (const FormatException&) {
    }
    if (!valid) return refuse(*party, "signature_invalid", "The envelope is not signed by its sender for the recipient.");
  }
  Session& session = sessions_[party->sessionId];
  const auto& other = party->role == "host" ? session.client : session.host;
  // With no other side connected the frame is dropped, neither queued nor reported; peerJoined
  // tells the host when its phone is there.
  if (other) other->send(text);
}

void Relay::closeExpired(std::int64_t now) {
  // Collected first and closed afterwards, because closeSession erases from sessions_ and would
  // invalidate the iterator of this loop. A session whose room is gone counts as expired.
  std::vector<std::string> expired;
  for (const auto& [sessionId, session] : sessions_) {
    const auto room = rooms_.roomOfSession(sessionId);
    if (!room || intOf(*room, "expiresAtMs") <= now) expired.push_back(sessionId);
  }
  for (const auto& sessionId : expired) closeSession(sessionId, kCloseExpired, "The room lease expired");
}

void Relay::closeSession(const std::string& sessionId, int code, const std::string& reason) {
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) return;
  // The copy keeps both parties alive once the entry is erased. Erasing before closing means that
  // an ended call caused by the close cannot touch this entry.
  const Session session = found->second;
  sessions_.erase(found);
  for (const auto& party : {session.host, session.client}) {
    // A side that never connected, or whose socket is already gone, is skipped.
    if (auto socket = party ? party->socket.lock() : nullptr) socket->close(code, reason);
  }
}

}  // namespace orvane::devserver
