/*
 * Answers a host's signed requests for rooms, pairings and TURN credentials. handle() reads the
 * clock once and passes that time down, so the expiry checks within a request agree. Pairing and
 * TURN requests resolve the signing device first, then check that the pairing or room is that
 * device's and that the bearer token's digest matches; room creation ties the signing key to a
 * registered device of the caller's account instead. Refusals leave as thrown Refusal values, and
 * changed pairings and rooms count only once written back through Rooms.
 */
#include "control_plane_api.h"

#include <regex>

namespace orvane::devserver {

namespace {

// Unpadded base64url carries 6 bits a character, so 22 characters hold 16 bytes and the 43 of the
// next pattern hold 32 (256 / 6, rounded up).
const std::regex kRotationId("[A-Za-z0-9_-]{22}");
const std::regex kTokenHash("[A-Za-z0-9_-]{43}");

// An unknown pairing and another host's pairing get this same answer, so a host cannot tell from
// it whether a foreign id exists.
Refusal notFound() { return Refusal{404, "pairing_not_found", "There is no such pairing for this device."}; }

}  // namespace

// Throws rather than returning an untrusted device, so callers compare its deviceId without
// testing trust again.
ValueMap ControlPlaneApi::signingHost(const ServerRequest& request, std::int64_t now) {
  ValueMap device = rooms_.directory().signingDevice(request, signatures_, now);
  if (textOf(device, "trustState") != "trusted") {
    throw Refusal{403, "device_revoked", "The signing device is no longer trusted."};
  }
  return device;
}

std::optional<ServerAnswer> ControlPlaneApi::handle(const ServerRequest& request, const Route& route) {
  const std::int64_t now = nowMs();
  if (request.method == "POST" && route.is({"v1", "rooms"})) return createRoom(request, now);
  if (request.method == "POST" && route.is({"v1", "sessions", "*", "turn-credentials"})) {
    return turnCredentials(request, route.segments[2], now);
  }
  // Matches on the prefix alone; unknown endpoints below a pairing are refused in pairingRequest,
  // after the host and token checks. A path with fewer than three segments falls through to
  // nullopt.
  if (route.segments.size() >= 3 && route.segments[0] == "v1" && route.segments[1] == "pairings") {
    return pairingRequest(request, route, now);
  }
  return std::nullopt;
}

ServerAnswer ControlPlaneApi::createRoom(const ServerRequest& request, std::int64_t now) {
  const Caller caller = rooms_.directory().authenticate(request, now);
  const std::string key = signatures_.verify(request, now);
  const ValueMap body = jsonBody(request);
  allowOnly(body, {"deviceId", "deviceName", "devicePublicKey", "sessionModel"});
  const std::string& deviceId = requireText(body, "deviceId", 128);
  const std::string& deviceName = requireText(body, "deviceName", 400);
  requireOwnKey(body, key);
  if (requireText(body, "sessionModel", 32) != "account-v1") {
    throw Refusal{400, "unsupported_session_model", "Only the account session model is served."};
  }
  const auto device = rooms_.directory().device(deviceId);
  // The deviceId is only the body's claim: the stored record must hold the key that signed this
  // request and belong to the authenticated account.
  if (!device || textOf(*device, "publicKey") != key || textOf(*device, "accountId") != caller.accountId) {
    throw Refusal{403, "device_unknown", "The device is not a registered host of this account."};
  }
  if (textOf(*device, "trustState") != "trusted") {
    throw Refusal{403, "device_revoked", "The device is no longer trusted."};
  }
  // Only the boolean true passes; another value, whatever its type, refuses the room.
  if (device->get("remoteEnabled") != Value(true)) {
    throw Refusal{409, "remote_access_disabled", "Remote access is switched off for this device."};
  }
  // One standby room per host: a new one replaces the older ones.
  rooms_.endRoomsWhere([&](const ValueMap& room) { return textOf(room, "hostDeviceId") == deviceId; },
                       kCloseAccountSessionReplaced, "Replaced by a newer room");
  // Opened only after the older rooms have ended, since the test by hostDeviceId above would match
  // the new room as well.
  ValueMap ticket = rooms_.openRoom(*device, caller.sessionId, deviceName, std::nullopt, now);
  // The sink may be unset. It has to read the code before the ticket is moved into the answer.
  if (pairingCodes_) pairingCodes_(deviceName, textOf(ticket, "pairingCode"), key);
  return jsonAnswer(201, std::move(ticket));
}

// Checks run from the general to the particular: signing host, ownership, token, revocation, then
// the endpoint.
ServerAnswer ControlPlaneApi::pairingRequest(const ServerRequest& request, const Route& route, std::int64_t now) {
  const ValueMap host = signingHost(request, now);
  const auto found = rooms_.pairing(route.segments[2]);
  if (!found || textOf(*found, "hostDeviceId") != textOf(host, "deviceId")) throw notFound();
  // The phase is taken as of now, so that the checks below do not act on a lapsed one.
  ValueMap pairing = rooms_.withCurrentPhase(*found, now);
  const auto token = bearerToken(request);
  if (!token) throw Refusal{401, "bearer_missing", "The request needs the pairing's bearer token."};
  const std::string& method = request.method;
  const bool commit = method == "POST" && route.is({"v1", "pairings", "*", "credential-rotation", "commit"});
  // Points into pairing's own map, or is null when no rotation is pending. It must not be read
  // once "rotation" has been set anew below.
  const ValueMap* rotation = pairing.get("rotation").ifMap();
  const bool currentToken = secretDigest(*token) == textOf(pairing, "tokenDigest");
  // A commit is authorised by the next token, which only its preparation knew.
  const bool nextToken = commit && rotation && secretDigest(*token) == textOf(*rotation, "nextTokenHash");
  if (!currentToken && !nextToken) {
    throw Refusal{401, "pairing_token_invalid", "The pairing token is not valid."};
  }
  // A revoked pairing can still be read, and deleted again without effect, so a host can repeat a
  // DELETE whose answer was lost.
  if (textOf(pairing, "phase") == "revoked" && method != "GET" && method != "DELETE") {
    throw Refusal{409, "revoked", "The pairing was revoked."};
  }

  if (method == "GET" && route.segments.size() == 3) return jsonAnswer(200, Rooms::pairingStatusJson(pairing));
  if (method == "DELETE" && route.segments.size() == 3) {
    if (textOf(pairing, "phase") != "revoked") {
      pairing.set("phase", "revoked");
      pairing.set("accessMode", "locked");
      pairing.set("leaseRevision", 0);
      pairing.set("controllerGeneration", 0);
      rooms_.putPairing(pairing);
      const std::string pairingId = textOf(pairing, "pairingId");
      rooms_.endRoomsWhere([&](const ValueMap& room) { return textOf(room, "pairingId") == pairingId; },
                           kCloseRevoked, "The pairing was revoked");
    }
    return jsonAnswer(200, Rooms::pairingStatusJson(pairing));
  }
  if (method != "POST") throw Refusal{405, "method_not_allowed", "This method is not served here."};
  const ValueMap body = jsonBody(request);
  if (route.is({"v1", "pairings", "*", "confirm"})) {
    allowOnly(body, {});
    return jsonAnswer(200, Rooms::pairingStatusJson(rooms_.confirm(pairing, now)));
  }
  if (route.is({"v1", "pairings", "*", "rooms"})) {
    allowOnly(body, {"deviceName"});
    const std::string& deviceName = requireText(body, "deviceName", 400);
    if (textOf(pairing, "phase") != "confirmed") {
      // Expiry has a code of its own; a pairing still waiting for its phone gets
      // pairing_not_confirmed. Revoked ones were refused further up.
      throw Refusal{409, textOf(pairing, "phase") == "expired" ? "expired" : "pairing_not_confirmed",
                    "The pairing is " + textOf(pairing, "phase") + "."};
    }
    const std::string pairingId = textOf(pairing, "pairingId");
    // Selects by host and not by pairing, so the host's standby room ends too.
    rooms_.endRoomsWhere([&](const ValueMap& room) { return textOf(room, "hostDeviceId") == textOf(host, "deviceId"); },
                         kCloseAccountSessionReplaced, "Replaced by a newer room");
    return jsonAnswer(201, rooms_.openRoom(host, "", deviceName, pairingId, now));
  }
  if (route.is({"v1", "pairings", "*", "credential-rotation", "prepare"})) {
    allowOnly(body, {"rotationId", "nextAccessTokenHash"});
    const std::string& rotationId = requireText(body, "rotationId", 22);
    const std::string& hash = requireText(body, "nextAccessTokenHash", 43);
    if (!std::regex_match(rotationId, kRotationId) || !std::regex_match(hash, kTokenHash)) {
      throw Refusal{400, "invalid_request", "The rotationId or nextAccessTokenHash is malformed."};
    }
    // A new id replaces a pending rotation, and so does the same id once expired. Repeating id and
    // hash in time writes nothing and keeps the first expiry: prepared at 0 ms, a repeat at
    // 300,000 still answers 600,000, while one at 600,000 starts over and answers 1,200,000.
    if (!rotation || textOf(*rotation, "rotationId") != rotationId ||
        intOf(*rotation, "expiresAtMs") <= now) {
      pairing.set("rotation", ValueMap{{"rotationId", rotationId},
                                       {"nextTokenHash", hash},
                                       {"expiresAtMs", ms(now + kRotationLifetimeMs)}});
      rooms_.putPairing(pairing);
    } else if (textOf(*rotation, "nextTokenHash") != hash) {
      throw Refusal{409, "rotation_conflict", "The rotation was prepared with another token."};
    }
    // Fetched again, because rotation may be null or refer to the value just replaced.
    const ValueMap& prepared = pairing.get("rotation").asMap();
    return jsonAnswer(200, ValueMap{{"rotationId", prepared.get("rotationId")}, {"expiresAtMs", prepared.get("expiresAtMs")}});
  }
  if (commit) {
    allowOnly(body, {"rotationId"});
    const std::string& rotationId = requireText(body, "rotationId", 22);
    if (!rotation || textOf(*rotation, "rotationId") != rotationId) {
      // A repeated commit whose answer was lost: the token already moved.
      if (currentToken && textOf(pairing, "lastRotationId") == rotationId) {
        return jsonAnswer(200, Rooms::pairingStatusJson(pairing));
      }
      throw Refusal{409, "rotation_not_prepared", "No rotation with this id is prepared."};
    }
    if (intOf(*rotation, "expiresAtMs") <= now) throw Refusal{410, "rotation_expired", "The rotation expired."};
    // Reached with the current token, which passes the first token check but does not prove that
    // the caller holds the next one.
    if (!nextToken) throw Refusal{401, "pairing_token_invalid", "The commit must carry the next token."};
    // The prepared hash becomes the digest unchanged, so it must have the form secretDigest()
    // gives. From here the old token no longer matches.
    pairing.set("tokenDigest", textOf(*rotation, "nextTokenHash"));
    // Remembered so that a repeated commit is recognised after the rotation itself is cleared.
    pairing.set("lastRotationId", rotationId);
    pairing.set("rotation", nullptr);
    pairing.set("credentialRotatedAtMs", ms(now));
    rooms_.putPairing(pairing);
    return jsonAnswer(200, Rooms::pairingStatusJson(pairing));
  }
  throw Refusal{404, "not_found", "There is no such pairing endpoint."};
}

ServerAnswer ControlPlaneApi::turnCredentials(const ServerRequest& request, const std::string& sessionId,
                                              std::int64_t now) {
  const ValueMap host = signingHost(request, now);
  const auto token = bearerToken(request);
  const auto room = rooms_.roomOfSession(sessionId);
  // A missing room, a foreign room, a missing token and a wrong one share one answer; only a
  // holder of the right ticket learns that the room ended or expired.
  if (!room || textOf(*room, "hostDeviceId") != textOf(host, "deviceId") || !token ||
      secretDigest(*token) != textOf(*room, "hostTicketDigest")) {
    throw Refusal{401, "ticket_invalid", "The room ticket is not valid for this session."};
  }
  if (room->get("ended") == Value(true)) throw Refusal{401, "session_revoked", "The room session has ended."};
  if (intOf(*room, "expiresAtMs") <= now) throw Refusal{401, "session_expired", "The room session expired."};
  allowOnly(jsonBody(request), {});
  // The host's renewal extends the room's lease.
  ValueMap renewed = *room;
  // Counted from now and not from the old expiry, so frequent renewals do not add up. An ended or
  // expired room never gets this far and cannot be revived.
  renewed.set("expiresAtMs", ms(now + kRoomLifetimeMs));
  rooms_.putRoom(renewed);
  ValueMap answer{{"expiresAtMs", renewed.get("expiresAtMs")}, {"accessMode", renewed.get("accessMode")}};
  rooms_.addIceServers(answer, textOf(host, "deviceId"), now);
  return jsonAnswer(200, answer);
}

}  // namespace orvane::devserver
