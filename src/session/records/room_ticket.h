// One room and one session granted by the control server: where the signaling
// socket connects and with which headers, the tokens, expiries, ICE servers,
// the peer's identity and, for account rooms, the lease.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async/loop.h"
#include "core/value.h"
#include "protocol/ice_server.h"
#include "session/control_plane/header_fields.h"
#include "session/records/lease_enums.h"
#include "session/records/pairing_record.h"
#include "session/records/session_credentials.h"

namespace orvane::session {

class RoomTicket {
 public:
  // Throws ProtocolFormatException, or FormatException for a server clock
  // outside the lease and for a malformed WebSocket address. Starts the
  // receipt stopwatch on the current loop's clock.
  static RoomTicket fromJson(const ValueMap& json);

  const std::string& sessionId() const { return sessionId_; }
  const std::string& roomId() const { return roomId_; }
  const std::string& pairingCode() const { return pairingCode_; }
  const std::string& webSocketUrl() const { return webSocketUrl_; }
  const std::string& accessToken() const { return accessToken_; }
  std::int64_t expiresAtMs() const { return expiresAtMs_; }
  const std::vector<protocol::IceServer>& iceServers() const { return iceServers_; }
  RoomAccessMode accessMode() const { return accessMode_; }
  WebSocketAuthMode webSocketAuth() const { return WebSocketAuthMode::headers; }
  const std::optional<std::int64_t>& turnExpiresAtMs() const { return turnExpiresAtMs_; }
  const std::optional<std::int64_t>& serverNowMs() const { return serverNowMs_; }
  const std::optional<PairingCredential>& pairing() const { return pairing_; }
  const std::optional<std::string>& localPublicKey() const { return localPublicKey_; }
  const std::optional<std::string>& peerDeviceId() const { return peerDeviceId_; }
  const std::optional<std::string>& peerPublicKey() const { return peerPublicKey_; }
  bool identityRequired() const { return identityRequired_; }
  SessionModel sessionModel() const { return sessionModel_; }
  std::int64_t leaseRevision() const { return leaseRevision_; }

  // The signaling address. ProtocolFormatException when its query carries a
  // "token" (the socket is authorised by headers, never by the address) or
  // when it is neither wss nor ws to a loopback host (the headers carry the
  // bearer token).
  std::string socketUri() const;
  // The upgrade request's headers: authorization, x-pellidor-role,
  // x-pellidor-device.
  HeaderFields socketHeaders(const std::string& deviceId) const;
  // The server's clock now, estimated from serverNowMs and the time since
  // receipt; none without serverNowMs.
  std::optional<std::int64_t> estimatedServerNowMs() const;

  RoomTicket withSessionCredentials(const SessionCredentials& credentials) const;
  // The standby room's ticket bound to a confirmed account lease.
  RoomTicket withAccountLease(const PairingCredential& credential) const;
  // A paired room's ticket carrying the stored pairing with this room's lease.
  RoomTicket withAccountLeaseCapability(const PairingCredential& credential) const;

 private:
  RoomTicket() = default;

  std::string sessionId_;
  std::string roomId_;
  std::string pairingCode_;
  std::string webSocketUrl_;
  std::string accessToken_;
  std::int64_t expiresAtMs_ = 0;
  std::vector<protocol::IceServer> iceServers_;
  RoomAccessMode accessMode_ = RoomAccessMode::fullAccess;
  std::optional<std::int64_t> turnExpiresAtMs_;
  std::optional<std::int64_t> serverNowMs_;
  TimePoint receivedAt_{};
  std::optional<PairingCredential> pairing_;
  std::optional<std::string> localPublicKey_;
  std::optional<std::string> peerDeviceId_;
  std::optional<std::string> peerPublicKey_;
  bool identityRequired_ = false;
  SessionModel sessionModel_ = SessionModel::legacyV1;
  std::int64_t leaseRevision_ = 0;
};

}  // namespace orvane::session
