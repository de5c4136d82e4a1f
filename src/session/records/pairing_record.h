// The host's pairing with one phone: the server's view of it (PairingStatus)
// and the credential the host keeps (PairingCredential, the same fields and an
// access token). Records of the session model account-v1 carry an account
// lease that must be consistent; the readers refuse one that is not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/value.h"
#include "session/records/lease_enums.h"

namespace orvane::session {

// The fields a status and a credential share, in their wire order.
class PairingRecord {
 public:
  const std::string& pairingId() const { return pairingId_; }
  PairingRole role() const { return role_; }
  PairingPhase phase() const { return phase_; }
  const std::optional<std::string>& peerDeviceId() const { return peerDeviceId_; }
  const std::optional<std::string>& peerDeviceName() const { return peerDeviceName_; }
  const std::optional<std::string>& localPublicKey() const { return localPublicKey_; }
  const std::optional<std::string>& peerPublicKey() const { return peerPublicKey_; }
  bool identityRequired() const { return identityRequired_; }
  SessionModel sessionModel() const { return sessionModel_; }
  std::int64_t leaseRevision() const { return leaseRevision_; }
  std::int64_t controllerGeneration() const { return controllerGeneration_; }
  const std::optional<std::string>& roomId() const { return roomId_; }
  const std::optional<std::string>& sessionId() const { return sessionId_; }
  const std::optional<RoomAccessMode>& accessMode() const { return accessMode_; }
  std::int64_t credentialRotatedAtMs() const { return credentialRotatedAtMs_; }
  std::int64_t expiresAtMs() const { return expiresAtMs_; }

  friend bool operator==(const PairingRecord&, const PairingRecord&) = default;

 protected:
  PairingRecord() = default;
  // Reads the fields in wire order; with `token`, also "accessToken" in its
  // place after "pairingId". Then checks the lease.
  void readFields(const ValueMap& json, std::string* token);
  // Throws ProtocolFormatException "Account session lease facade is
  // incomplete" when an account-v1 record describes no consistent lease.
  void checkLease() const;
  // Writes every field, the token after the pairing id when given.
  ValueMap writeFields(const std::string* token) const;

  std::string pairingId_;
  PairingRole role_ = PairingRole::host;
  PairingPhase phase_ = PairingPhase::waitingForPhone;
  std::optional<std::string> peerDeviceId_;
  std::optional<std::string> peerDeviceName_;
  std::optional<std::string> localPublicKey_;
  std::optional<std::string> peerPublicKey_;
  bool identityRequired_ = false;
  SessionModel sessionModel_ = SessionModel::legacyV1;
  std::int64_t leaseRevision_ = 0;
  std::int64_t controllerGeneration_ = 0;
  std::optional<std::string> roomId_;
  std::optional<std::string> sessionId_;
  std::optional<RoomAccessMode> accessMode_;
  std::int64_t credentialRotatedAtMs_ = 0;
  std::int64_t expiresAtMs_ = 0;

  friend class RoomTicket;
};

class PairingStatus : public PairingRecord {
 public:
  // Throws ProtocolFormatException.
  static PairingStatus fromJson(const ValueMap& json);
};

class PairingCredential : public PairingRecord {
 public:
  // Throws ProtocolFormatException.
  static PairingCredential fromJson(const ValueMap& json);
  // All 17 keys in wire order; null where a value is absent.
  ValueMap toJson() const;

  const std::string& accessToken() const { return accessToken_; }

  // The credential merged with a newer server status; throws
  // ProtocolFormatException when the status does not belong to it or would
  // weaken its identity checks or move its lease back.
  PairingCredential withStatus(const PairingStatus& status) const;
  PairingCredential withAccessToken(std::string accessToken) const;

  friend bool operator==(const PairingCredential&, const PairingCredential&) = default;

 private:
  std::string accessToken_;

  friend class RoomTicket;
};

}  // namespace orvane::session
