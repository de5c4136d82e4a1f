/*
 * Keeps rooms and pairings as records in the directory's store and moves them through their life.
 * openRoom writes a pairing, a room and the index entries that lead to the room, then answers with
 * a ticket. joinWithCode and confirm take the pairing from waiting-for-phone over
 * pending-confirmation to confirmed, and withCurrentPhase turns it to expired once its deadline is
 * reached. A change made to a record in hand takes effect when putRoom or putPairing stores it.
 * Room and pairing name each other by id, so a new room has to be written into both.
 */
#include "rooms.h"

#include "platform/crypto.h"

namespace orvane::devserver {

namespace {

// The pairing fields that the status and the credential copy. What is not listed stays inside:
// tokenDigest, phoneTokenDigest, accountId, hostDeviceId and rotation are stored but not answered.
// A field added to the pairing is missing from both answers until it is added here.
constexpr const char* kStatusKeys[] = {"pairingId",     "role",          "phase",          "peerDeviceId",
                                       "peerDeviceName", "localPublicKey", "peerPublicKey",  "identityRequired",
                                       "sessionModel",  "leaseRevision", "controllerGeneration", "roomId",
                                       "sessionId",     "accessMode",    "credentialRotatedAtMs", "expiresAtMs"};

}  // namespace

// Draws again while the store already has the code under "pairing-code", so one waiting code
// cannot lead to two rooms.
std::string Rooms::newPairingCode() {
  // Eight characters without look-alikes, typed by hand on a phone.
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  for (;;) {
    const Bytes random = platform::secureRandomBytes(8);
    std::string code;
    // 256 is a multiple of the alphabet's 32 characters, so the remainder favours none of them; a
    // byte of 40 gives index 8, which is J. An alphabet of another length would need another way
    // to choose.
    for (std::uint8_t byte : random) code += kAlphabet[byte % 32];
    if (!store().get("pairing-code", code)) return code;
  }
}

// With a pairingId the existing pairing moves to the new room; without one a new pairing and its
// token are made along with the room. Either way the pairing is stored before ticketJson runs,
// because that reads it back from the store.
ValueMap Rooms::openRoom(const ValueMap& hostDevice, const std::string& accountSessionId,
                         const std::string& deviceName, const std::optional<std::string>& pairingId,
                         std::int64_t now) {
  const std::string roomId = "room_" + newUuid();
  const std::string sessionId = "sess_" + newUuid();
  const std::string ticketToken = newToken();
  // The room keeps the digest of the ticket token; the token itself leaves in the ticket at the
  // end. The room lasts an hour but a new pairing's code ten minutes, so a standby pairing can
  // expire inside a room that is still open.
  ValueMap room{{"roomId", roomId},
                {"sessionId", sessionId},
                {"accountId", hostDevice.get("accountId")},
                {"accountSessionId", accountSessionId},
                {"hostDeviceId", hostDevice.get("deviceId")},
                {"hostPublicKey", hostDevice.get("publicKey")},
                {"hostName", deviceName},
                {"hostTicketDigest", secretDigest(ticketToken)},
                {"phoneTicketDigest", nullptr},
                {"expiresAtMs", ms(now + kRoomLifetimeMs)},
                {"ended", false}};
  std::optional<std::string> pairingToken;
  if (pairingId) {
    // The id must be that of a stored pairing: the lookup is dereferenced as it is.
    ValueMap pairing = *this->pairing(*pairingId);
    // Each further room raises the lease: a pairing joined at 1 and confirmed at 2 has 3 with its
    // next room.
    pairing.set("leaseRevision", intOf(pairing, "leaseRevision") + 1);
    pairing.set("roomId", roomId);
    pairing.set("sessionId", sessionId);
    putPairing(pairing);
    room.set("pairingId", *pairingId);
    // This code gets no "pairing-code" entry, so joinWithCode does not find the room by it.
    room.set("pairingCode", newPairingCode());
    room.set("accessMode", "full-access");
  } else {
    const std::string code = newPairingCode();
    const std::string newPairingId = "pair_" + newUuid();
    pairingToken = newToken();
    putPairing(ValueMap{{"pairingId", newPairingId},
                        {"tokenDigest", secretDigest(*pairingToken)},
                        {"phoneTokenDigest", nullptr},
                        {"accountId", hostDevice.get("accountId")},
                        {"hostDeviceId", hostDevice.get("deviceId")},
                        {"role", "host"},
                        {"phase", "waiting-for-phone"},
                        {"peerDeviceId", nullptr},
                        {"peerDeviceName", nullptr},
                        {"localPublicKey", hostDevice.get("publicKey")},
                        {"peerPublicKey", nullptr},
                        {"identityRequired", false},
                        {"sessionModel", "account-v1"},
                        {"leaseRevision", 0},
                        {"controllerGeneration", 0},
                        {"roomId", roomId},
                        {"sessionId", sessionId},
                        {"accessMode", "locked"},
                        {"credentialRotatedAtMs", 0},
                        {"expiresAtMs", ms(now + kPairingCodeLifetimeMs)},
                        {"rotation", nullptr}});
    room.set("pairingId", newPairingId);
    room.set("pairingCode", code);
    room.set("accessMode", "locked");
    // The entry through which joinWithCode finds the room; endRoomsWhere erases it when the room
    // ends.
    store().put("pairing-code", code, ValueMap{{"roomId", roomId}});
  }
  putRoom(room);
  store().put("room-session", sessionId, ValueMap{{"roomId", roomId}});
  return ticketJson(room, ticketToken, pairingToken, now);
}

ValueMap Rooms::ticketJson(const ValueMap& room, const std::string& ticketToken,
                           const std::optional<std::string>& pairingToken, std::int64_t now) const {
  // The peer, its key and the lease are read from the stored pairing, since they change after the
  // room was written.
  const ValueMap pairing = *this->pairing(textOf(room, "pairingId"));
  ValueMap ticket{{"sessionId", room.get("sessionId")},
                  {"roomId", room.get("roomId")},
                  {"pairingCode", room.get("pairingCode")},
                  {"webSocketUrl", socketUrl(textOf(room, "sessionId"))},
                  {"accessToken", ticketToken},
                  {"expiresAtMs", room.get("expiresAtMs")},
                  {"accessMode", room.get("accessMode")},
                  {"webSocketAuth", "headers-v1"},
                  {"serverNowMs", ms(now)},
                  {"localPublicKey", room.get("hostPublicKey")},
                  {"peerDeviceId", pairing.get("peerDeviceId")},
                  {"peerPublicKey", pairing.get("peerPublicKey")},
                  {"identityRequired", pairing.get("identityRequired")},
                  {"sessionModel", "account-v1"},
                  {"leaseRevision", pairing.get("leaseRevision")}};
  addIceServers(ticket, textOf(room, "hostDeviceId"), now);
  // The pairing travels with its token only when the room made it.
  if (pairingToken) ticket.set("pairing", pairingCredentialJson(pairing, *pairingToken));
  return ticket;
}

// Without a TURN server the answer holds the STUN server, or an empty list when none is set, and
// no "turnExpiresAtMs". With one, the credentials and the answer get the same deadline.
void Rooms::addIceServers(ValueMap& answer, const std::string& deviceId, std::int64_t now) const {
  if (!turn_) {
    answer.set("iceServers", stun_.empty() ? ValueList{} : ValueList{ValueMap{{"urls", ValueList{stun_}}}});
    return;
  }
  const std::int64_t expiresAt = now + kTurnLifetimeMs;
  answer.set("iceServers", ValueList{turnServer(*turn_, deviceId, expiresAt)});
  answer.set("turnExpiresAtMs", ms(expiresAt));
}

ValueMap Rooms::pairingStatusJson(const ValueMap& pairing) {
  ValueMap status;
  for (const char* key : kStatusKeys) status.set(key, pairing.get(key));
  return status;
}

ValueMap Rooms::pairingCredentialJson(const ValueMap& pairing, const std::string& token) {
  ValueMap credential;
  credential.set("pairingId", pairing.get("pairingId"));
  credential.set("accessToken", token);
  for (const char* key : kStatusKeys) credential.set(key, pairing.get(key));
  return credential;
}

std::optional<ValueMap> Rooms::room(const std::string& roomId) const { return directory_.store().get("room", roomId); }

// Two lookups, session to room id and id to room. Ending a room leaves both records in place, so a
// caller can get an ended room and has to look at "ended" itself.
std::optional<ValueMap> Rooms::roomOfSession(const std::string& sessionId) const {
  const auto entry = directory_.store().get("room-session", sessionId);
  if (!entry) return std::nullopt;
  return room(textOf(*entry, "roomId"));
}

std::optional<ValueMap> Rooms::pairing(const std::string& pairingId) const {
  return directory_.store().get("pairing", pairingId);
}

void Rooms::putRoom(const ValueMap& room) { store().put("room", textOf(room, "roomId"), room); }

void Rooms::putPairing(const ValueMap& pairing) { store().put("pairing", textOf(pairing, "pairingId"), pairing); }

// Goes over the stored rooms of all accounts; the narrowing is up to the predicate. Rooms already
// ended are skipped, so their sockets are not closed a second time. The pairing keeps its phase.
void Rooms::endRoomsWhere(const std::function<bool(const ValueMap& room)>& matches, int code,
                          const std::string& reason) {
  for (auto [id, room] : store().all("room")) {
    if (room.get("ended") == Value(true) || !matches(room)) continue;
    room.set("ended", true);
    // Stored before the sockets close, so whatever reads the room during closeSession finds it
    // ended.
    putRoom(room);
    store().erase("pairing-code", textOf(room, "pairingCode"));
    // The closer is null until setCloser is called; rooms end in the store without it.
    if (closer_) closer_->closeSession(textOf(room, "sessionId"), code, reason);
  }
}

void Rooms::accountSessionEnded(const std::string& sessionId) {
  endRoomsWhere([&](const ValueMap& room) { return textOf(room, "accountSessionId") == sessionId; },
                kCloseAccountSessionEnded, "The account session ended");
}

void Rooms::hostAccessEnded(const std::string& deviceId, int code, const std::string& reason) {
  endRoomsWhere([&](const ValueMap& room) { return textOf(room, "hostDeviceId") == deviceId; }, code, reason);
}

// Callers must go on with the returned pairing, since the one they passed in may be out of date.
// Phases other than the three tested here come back unchanged.
ValueMap Rooms::withCurrentPhase(ValueMap pairing, std::int64_t now) {
  const std::string phase = textOf(pairing, "phase");
  // The deadline itself counts as passed: with expiresAtMs 1000, the pairing is alive at 999 and
  // expired at 1000.
  if ((phase == "waiting-for-phone" || phase == "pending-confirmation" || phase == "confirmed") &&
      intOf(pairing, "expiresAtMs") <= now) {
    pairing.set("phase", "expired");
    // The lease revision stays: the host has seen the phone's join, and a
    // status may never move its lease back.
    if (phase != "confirmed") {
      pairing.set("controllerGeneration", 0);
      pairing.set("accessMode", "locked");
    }
    putPairing(pairing);
  }
  return pairing;
}

ValueMap Rooms::joinWithCode(const std::string& code, const std::string& phoneDeviceId, const std::string& phoneName,
                             const std::string& phoneKey, const std::optional<std::string>& hostKey,
                             std::int64_t now) {
  const auto entry = store().get("pairing-code", code);
  const auto room = entry ? this->room(textOf(*entry, "roomId")) : std::nullopt;
  if (!room || room->get("ended") == Value(true)) {
    throw Refusal{404, "pairing_not_found", "No room waits for this pairing code."};
  }
  // Compared before anything is written, so a link with the wrong host key leaves the pairing
  // waiting for the right phone.
  if (hostKey && *hostKey != textOf(*room, "hostPublicKey")) {
    throw Refusal{409, "host_key_mismatch", "The link's host key is not the key of the room's host."};
  }
  ValueMap pairing = withCurrentPhase(*this->pairing(textOf(*room, "pairingId")), now);
  if (textOf(pairing, "phase") == "expired") throw Refusal{410, "expired", "The pairing code expired."};
  // The code stays in the store after a join, which is why a second phone gets this answer and not
  // "pairing_not_found".
  if (textOf(pairing, "phase") != "waiting-for-phone") {
    throw Refusal{409, "pairing_taken", "Another phone already joined with this code."};
  }
  pairing.set("phase", "pending-confirmation");
  pairing.set("peerDeviceId", phoneDeviceId);
  pairing.set("peerDeviceName", phoneName);
  pairing.set("peerPublicKey", phoneKey);
  pairing.set("identityRequired", true);
  // The standby pairing started at 0. The new deadline replaces what was left of the code's ten
  // minutes.
  pairing.set("leaseRevision", 1);
  pairing.set("expiresAtMs", ms(now + joinLifetimeMs_));
  putPairing(pairing);
  return pairing;
}

// Confirming twice is harmless to the counters: a confirmed pairing is returned before they are
// raised. The first time, a join's lease goes from 1 to 2 and the controller generation from 0 to
// 1.
ValueMap Rooms::confirm(ValueMap pairing, std::int64_t now) {
  pairing = withCurrentPhase(std::move(pairing), now);
  const std::string phase = textOf(pairing, "phase");
  if (phase == "confirmed") return pairing;
  if (phase != "pending-confirmation") {
    throw Refusal{409, phase == "expired" ? "expired" : "pairing_not_pending",
                  "The pairing is " + phase + " and cannot be confirmed."};
  }
  pairing.set("phase", "confirmed");
  pairing.set("leaseRevision", intOf(pairing, "leaseRevision") + 1);
  pairing.set("controllerGeneration", intOf(pairing, "controllerGeneration") + 1);
  pairing.set("accessMode", "full-access");
  pairing.set("expiresAtMs", ms(now + kConfirmedPairingLifetimeMs));
  putPairing(pairing);
  // The room has its own accessMode, which ticketJson reads, so it must change along with the
  // pairing's.
  if (auto room = this->room(textOf(pairing, "roomId"))) {
    room->set("accessMode", "full-access");
    putRoom(*room);
  }
  return pairing;
}

}  // namespace orvane::devserver
