/*
 * Parses the control server's JSON into a ticket, then yields the socket address and headers or
 * derives changed copies. fromJson settles session model, lease revision and access mode first,
 * because an account pairing is parsed from a map that repeats them. The with methods copy the
 * ticket and replace selected fields, leaving the original untouched. serverNowMs_ and receivedAt_
 * work as a pair and pass unchanged into those copies, so the clock estimate survives a refresh.
 */
#include "session/records/room_ticket.h"

#include <boost/url/parse.hpp>

#include "core/errors.h"
#include "protocol/field_readers.h"
#include "session/control_plane/credential_origin.h"

namespace orvane::session {
namespace {

using protocol::optionalString;
using protocol::requiredString;

// The returned view points into text and owns no characters, so text must outlive it.
boost::urls::url_view parseAddress(const std::string& text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    throw FormatException("Invalid URI: " + parsed.error().message(), Value(text));
  }
  return *parsed;
}

}  // namespace

RoomTicket RoomTicket::fromJson(const ValueMap& json) {
  RoomTicket ticket;
  ticket.sessionModel_ = sessionModelFromWire(json.get("sessionModel"));

  const Value& pairing = json.get("pairing");
  // A revision on the ticket itself wins over the pairing's, and with neither it is 0. A pairing
  // revision of 2 with none on the ticket gives 2.
  if (auto revision = optionalInt(json, "leaseRevision")) {
    ticket.leaseRevision_ = *revision;
  } else if (const auto* pairingMap = pairing.ifMap()) {
    ticket.leaseRevision_ = optionalInt(*pairingMap, "leaseRevision").value_or(0);
  }

  const Value& accessMode = json.get("accessMode");
  ticket.accessMode_ =
      accessMode.isNull() ? RoomAccessMode::fullAccess : roomAccessModeFromWire(accessMode);

  if (!pairing.isNull()) {
    ValueMap copy = protocol::stringMap(pairing, "pairing");
    // The ticket's values overwrite the pairing's before parsing, so the two cannot disagree about
    // the lease: a pairing that names another-room inside a ticket for room-1 comes out with
    // room-1.
    if (ticket.sessionModel_ == SessionModel::accountV1) {
      copy.set("sessionModel", toWire(SessionModel::accountV1));
      copy.set("leaseRevision", ticket.leaseRevision_);
      copy.set("roomId", requiredString(json, "roomId"));
      copy.set("sessionId", requiredString(json, "sessionId"));
      copy.set("accessMode", toWire(ticket.accessMode_));
    }
    ticket.pairing_ = PairingCredential::fromJson(copy);
  }

  ticket.serverNowMs_ = optionalInt(json, "serverNowMs");
  ticket.expiresAtMs_ = protocol::requiredInt(json, "expiresAtMs");
  // A server clock, when sent, must lie from 1 to expiresAtMs - 1: with an expiry of 2000000,
  // 1999999 passes and 2000000 throws.
  if (ticket.serverNowMs_ &&
      (*ticket.serverNowMs_ < 1 || *ticket.serverNowMs_ >= ticket.expiresAtMs_)) {
    throw FormatException("Room ticket has an invalid server deadline");
  }

  ticket.sessionId_ = requiredString(json, "sessionId");
  ticket.roomId_ = requiredString(json, "roomId");
  ticket.pairingCode_ = requiredString(json, "pairingCode");
  ticket.webSocketUrl_ = requiredString(json, "webSocketUrl");
  // Called for its exception alone: a malformed address fails here, while the scheme and token
  // rules wait until socketUri.
  parseAddress(ticket.webSocketUrl_);
  ticket.accessToken_ = requiredString(json, "accessToken");
  // The result is dropped because webSocketAuth() is fixed to headers; the call is there to reject
  // other modes.
  webSocketAuthModeFromWire(json.get("webSocketAuth"));
  ticket.iceServers_ = protocol::parseIceServers(json.get("iceServers"));
  ticket.turnExpiresAtMs_ = optionalInt(json, "turnExpiresAtMs");
  ticket.receivedAt_ = Loop::current().now();

  ticket.localPublicKey_ = optionalString(json, "localPublicKey");
  ticket.peerDeviceId_ = optionalString(json, "peerDeviceId");
  ticket.peerPublicKey_ = optionalString(json, "peerPublicKey");
  ticket.identityRequired_ = json.get("identityRequired").isNull()
                                 ? false
                                 : protocol::requiredBool(json, "identityRequired");
  return ticket;
}

std::string RoomTicket::socketUri() const {
  const auto address = parseAddress(webSocketUrl_);
  if (address.params().contains("token")) {
    throw ProtocolFormatException("A header-authenticated WebSocket URL contains a credential");
  }
  if (!allowsSocketCredentials(address)) {
    throw ProtocolFormatException(
        "A header-authenticated WebSocket URL must use wss, or ws to a loopback server");
  }
  return webSocketUrl_;
}

HeaderFields RoomTicket::socketHeaders(const std::string& deviceId) const {
  return {
      {"authorization", "Bearer " + accessToken_},
      {"x-pellidor-role", "host"},
      {"x-pellidor-device", deviceId},
  };
}

std::optional<std::int64_t> RoomTicket::estimatedServerNowMs() const {
  if (!serverNowMs_) {
    return std::nullopt;
  }
  // Time since receipt is added to the server's own reading, so the device's wall clock plays no
  // part: 1000000 read 2500 ms ago gives 1002500.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Loop::current().now() - receivedAt_);
  return *serverNowMs_ + elapsed.count();
}

RoomTicket RoomTicket::withSessionCredentials(const SessionCredentials& credentials) const {
  RoomTicket copy = *this;
  copy.expiresAtMs_ = credentials.expiresAtMs();
  copy.iceServers_ = credentials.iceServers();
  copy.turnExpiresAtMs_ = credentials.turnExpiresAtMs();
  // Without a new mode the current one stays, unlike the ICE servers and TURN expiry, which are
  // replaced even when empty.
  if (credentials.accessMode()) {
    copy.accessMode_ = *credentials.accessMode();
  }
  return copy;
}

RoomTicket RoomTicket::withAccountLease(const PairingCredential& credential) const {
  // The lease must name this very pairing, room and session, and its revision may be equal or
  // newer but not older. pairing_ is tested before it is dereferenced.
  const bool matches = sessionModel_ == SessionModel::accountV1 &&
                       credential.sessionModel() == SessionModel::accountV1 && pairing_ &&
                       pairing_->pairingId() == credential.pairingId() &&
                       credential.roomId() == roomId_ && credential.sessionId() == sessionId_ &&
                       credential.leaseRevision() >= leaseRevision_;
  if (!matches) {
    throw ProtocolFormatException("Account lease does not match the standby room");
  }
  if (!credential.accessMode()) {
    throw ProtocolFormatException("Account lease is missing its access mode");
  }
  RoomTicket copy = *this;
  copy.expiresAtMs_ = credential.expiresAtMs();
  copy.accessMode_ = *credential.accessMode();
  copy.pairing_ = credential;
  // A lease without a local key keeps the ticket's, whereas the peer fields below are overwritten
  // even with none.
  if (credential.localPublicKey()) {
    copy.localPublicKey_ = credential.localPublicKey();
  }
  copy.peerDeviceId_ = credential.peerDeviceId();
  copy.peerPublicKey_ = credential.peerPublicKey();
  copy.identityRequired_ = credential.identityRequired();
  copy.leaseRevision_ = credential.leaseRevision();
  return copy;
}

RoomTicket RoomTicket::withAccountLeaseCapability(const PairingCredential& credential) const {
  // The revision test runs opposite to withAccountLease: a room at 3 accepts a stored pairing at 2
  // and refuses one at 4. Room ids are not compared, since the pairing may come from an earlier
  // room.
  bool matches = sessionModel_ == SessionModel::accountV1 &&
                 credential.sessionModel() == SessionModel::accountV1 &&
                 leaseRevision_ >= credential.leaseRevision();
  if (identityRequired_) {
    matches = matches && credential.identityRequired() &&
              credential.localPublicKey() == localPublicKey_ &&
              credential.peerDeviceId() == peerDeviceId_ &&
              credential.peerPublicKey() == peerPublicKey_;
  }
  if (!matches) {
    throw ProtocolFormatException("Account room does not match its lease capability");
  }
  // The pairing keeps its own id, token and keys; just the lease fields below take this room's
  // values.
  PairingCredential leased = credential;
  leased.sessionModel_ = SessionModel::accountV1;
  leased.leaseRevision_ = leaseRevision_;
  leased.roomId_ = roomId_;
  leased.sessionId_ = sessionId_;
  leased.accessMode_ = accessMode_;
  RoomTicket copy = *this;
  copy.pairing_ = std::move(leased);
  return copy;
}

}  // namespace orvane::session
