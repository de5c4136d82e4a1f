/*
 * Reads, checks, writes and merges pairing records. Both fromJson factories go through readFields,
 * which ends in checkLease, so an inconsistent account lease never leaves them as an object. A
 * credential passes a token pointer to readFields and writeFields, while a status passes null and
 * so carries no token. withStatus compares a status with the stored credential before it copies
 * anything, and returns a new credential, leaving the old one unchanged.
 */
#include "session/records/pairing_record.h"

#include <algorithm>

#include "core/errors.h"
#include "protocol/field_readers.h"

namespace orvane::session {
namespace {

using protocol::optionalString;
using protocol::requiredBool;
using protocol::requiredInt;
using protocol::requiredString;

// Only an absent or null key takes the fallback; a present value of the wrong type still fails in
// requiredInt.
std::int64_t intOr(const ValueMap& json, std::string_view key, std::int64_t fallback) {
  return json.get(key).isNull() ? fallback : requiredInt(json, key);
}

Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

}  // namespace

// The order of reads decides which error is reported when several fields are broken. Fields are
// set one by one, so a throw leaves the object half filled; the factories read into a local that
// is then discarded.
void PairingRecord::readFields(const ValueMap& json, std::string* token) {
  pairingId_ = requiredString(json, "pairingId");
  if (token != nullptr) {
    *token = requiredString(json, "accessToken");
  }
  role_ = pairingRoleFromWire(json.get("role"));
  phase_ = pairingPhaseFromWire(json.get("phase"));
  peerDeviceId_ = optionalString(json, "peerDeviceId");
  peerDeviceName_ = optionalString(json, "peerDeviceName");
  localPublicKey_ = optionalString(json, "localPublicKey");
  peerPublicKey_ = optionalString(json, "peerPublicKey");
  identityRequired_ =
      json.get("identityRequired").isNull() ? false : requiredBool(json, "identityRequired");
  sessionModel_ = sessionModelFromWire(json.get("sessionModel"));
  leaseRevision_ = intOr(json, "leaseRevision", 0);
  controllerGeneration_ = intOr(json, "controllerGeneration", 0);
  roomId_ = optionalString(json, "roomId");
  sessionId_ = optionalString(json, "sessionId");
  if (const Value& mode = json.get("accessMode"); !mode.isNull()) {
    accessMode_ = roomAccessModeFromWire(mode);
  }
  credentialRotatedAtMs_ = intOr(json, "credentialRotatedAtMs", 0);
  expiresAtMs_ = requiredInt(json, "expiresAtMs");
  checkLease();
}

// Legacy records are not checked at all, so they may lack a room, a session and an access mode.
void PairingRecord::checkLease() const {
  if (sessionModel_ != SessionModel::accountV1) {
    return;
  }
  // The one case in which revision 0 is accepted: a locked host room with no controller yet, in a
  // phase other than pending or confirmed. An absent access mode compares unequal to locked, so it
  // does not qualify.
  const bool standbyLease = role_ == PairingRole::host &&
                            (phase_ == PairingPhase::waitingForPhone ||
                             phase_ == PairingPhase::expired || phase_ == PairingPhase::revoked) &&
                            accessMode_ == RoomAccessMode::locked && leaseRevision_ == 0 &&
                            controllerGeneration_ == 0;
  const bool hasRoom =
      roomId_ && !roomId_->empty() && sessionId_ && !sessionId_->empty() && accessMode_.has_value();
  // Conditions for each account-v1 phase; the blocks below only narrow them. A pending record with
  // revision 0 fails here, since standbyLease excludes that phase, but with revision 1 it passes.
  bool consistent = (leaseRevision_ >= 1 || standbyLease) && controllerGeneration_ >= 0 && hasRoom;
  if (phase_ == PairingPhase::waitingForPhone) {
    consistent = consistent && role_ == PairingRole::host &&
                 accessMode_ == RoomAccessMode::locked && controllerGeneration_ == 0;
  }
  // hasRoom has already required an access mode, so "not locked" here cannot be met by an absent
  // one.
  if (phase_ == PairingPhase::confirmed) {
    consistent = consistent && leaseRevision_ >= 1 && controllerGeneration_ >= 1 &&
                 accessMode_ != RoomAccessMode::locked;
  }
  if (!consistent) {
    throw ProtocolFormatException("Account session lease facade is incomplete");
  }
}

// The appends follow the order in which readFields reads, and absent optionals are written as null
// rather than left out. Keep both methods in step when adding a field.
ValueMap PairingRecord::writeFields(const std::string* token) const {
  ValueMap json;
  json.append("pairingId", pairingId_);
  if (token != nullptr) {
    json.append("accessToken", *token);
  }
  json.append("role", toWire(role_));
  json.append("phase", toWire(phase_));
  json.append("peerDeviceId", optionalText(peerDeviceId_));
  json.append("peerDeviceName", optionalText(peerDeviceName_));
  json.append("localPublicKey", optionalText(localPublicKey_));
  json.append("peerPublicKey", optionalText(peerPublicKey_));
  json.append("identityRequired", identityRequired_);
  json.append("sessionModel", toWire(sessionModel_));
  json.append("leaseRevision", leaseRevision_);
  json.append("controllerGeneration", controllerGeneration_);
  json.append("roomId", optionalText(roomId_));
  json.append("sessionId", optionalText(sessionId_));
  json.append("accessMode", accessMode_ ? Value(toWire(*accessMode_)) : Value());
  json.append("credentialRotatedAtMs", credentialRotatedAtMs_);
  json.append("expiresAtMs", expiresAtMs_);
  return json;
}

PairingStatus PairingStatus::fromJson(const ValueMap& json) {
  PairingStatus status;
  status.readFields(json, nullptr);
  return status;
}

PairingCredential PairingCredential::fromJson(const ValueMap& json) {
  PairingCredential credential;
  credential.readFields(json, &credential.accessToken_);
  return credential;
}

ValueMap PairingCredential::toJson() const { return writeFields(&accessToken_); }

// All checks run before the copy is made, so a refused status changes nothing. For account-v1 a
// status from fromJson has passed checkLease, and its phase, lease numbers, room, session and
// access mode all replace the stored ones, so the merged lease stays consistent.
PairingCredential PairingCredential::withStatus(const PairingStatus& status) const {
  if (status.pairingId() != pairingId_ || status.role() != role_) {
    throw ProtocolFormatException("Pairing status does not match its saved credential");
  }
  if (status.sessionModel() != sessionModel_) {
    throw ProtocolFormatException("Pairing status changed its session model");
  }
  // An equal revision is accepted: with 4 stored, 4 and 5 pass and 3 is refused.
  if (sessionModel_ == SessionModel::accountV1 && status.leaseRevision() < leaseRevision_) {
    throw ProtocolFormatException("Account session status moved to an older lease revision");
  }
  // Keys are compared only when both sides have one. A key may therefore be filled in later, but a
  // stored key cannot be replaced by a different one.
  if (localPublicKey_ && status.localPublicKey() && *localPublicKey_ != *status.localPublicKey()) {
    throw ProtocolFormatException("The saved local device identity changed");
  }
  if (peerPublicKey_ && status.peerPublicKey() && *peerPublicKey_ != *status.peerPublicKey()) {
    throw ProtocolFormatException("The paired device identity changed");
  }
  if (identityRequired_ && !status.identityRequired()) {
    throw ProtocolFormatException("The pairing attempted to disable device identity verification");
  }
  PairingCredential merged = *this;
  // These fields follow the status even when it has no value, so a missing peer name clears the
  // stored one. The optional fields below keep the stored value instead when the status lacks one.
  merged.phase_ = status.phase();
  merged.expiresAtMs_ = status.expiresAtMs();
  merged.peerDeviceId_ = status.peerDeviceId();
  merged.peerDeviceName_ = status.peerDeviceName();
  merged.leaseRevision_ = status.leaseRevision();
  merged.controllerGeneration_ = status.controllerGeneration();
  if (status.localPublicKey()) merged.localPublicKey_ = status.localPublicKey();
  if (status.peerPublicKey()) merged.peerPublicKey_ = status.peerPublicKey();
  if (status.roomId()) merged.roomId_ = status.roomId();
  if (status.sessionId()) merged.sessionId_ = status.sessionId();
  if (status.accessMode()) merged.accessMode_ = status.accessMode();
  // The requirement can be switched on by a status but not off.
  merged.identityRequired_ = identityRequired_ || status.identityRequired();
  // A status may report an earlier rotation time than the one stored; the later one wins, so 1000
  // against 500 stays 1000.
  merged.credentialRotatedAtMs_ = std::max(credentialRotatedAtMs_, status.credentialRotatedAtMs());
  return merged;
}

PairingCredential PairingCredential::withAccessToken(std::string accessToken) const {
  PairingCredential copy = *this;
  copy.accessToken_ = std::move(accessToken);
  return copy;
}

}  // namespace orvane::session
