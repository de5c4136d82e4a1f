/*
 * Answers the paths under /v1/phone: a request is matched by method and segments, authenticated,
 * carried out through Rooms or AccountApi and answered as JSON. A phone joins first, with a code
 * or a link, and gets a pairing token; its later calls on that pairing must bring this token, the
 * same signing key and the same device id. Failed checks leave by throwing Refusal, so the code
 * after a check can rely on it. Joining, reading and confirming all end in roomView, which issues
 * the socket ticket that Relay::upgrade later compares with the digest stored in the room.
 */
#include "phone_api.h"

namespace orvane::devserver {

namespace {

struct JoinTarget {
  std::string code;
  // Empty when a bare code was given or the link carries no hostKey.
  std::optional<std::string> hostKey;
};

// "pellidor://pair?code=...&server=...[&version=1&hostKey=...]", as the host
// shows it.
JoinTarget parseLink(const std::string& link) {
  constexpr std::string_view kPrefix = "pellidor://pair?";
  if (!link.starts_with(kPrefix)) throw Refusal{400, "link_invalid", "The link is not a pairing link."};
  const Route route = Route::of("/pair?" + link.substr(kPrefix.size()));
  const auto code = route.query.find("code");
  if (code == route.query.end() || code->second.empty()) {
    throw Refusal{400, "link_invalid", "The pairing link has no code."};
  }
  JoinTarget target{code->second, std::nullopt};
  if (const auto key = route.query.find("hostKey"); key != route.query.end()) target.hostKey = key->second;
  return target;
}

}  // namespace

// An empty result means that no route here matched, which includes a known path with the wrong
// method; a refused request throws instead.
std::optional<ServerAnswer> PhoneApi::handle(const ServerRequest& request, const Route& route) {
  // The size comes first because the next two tests index the segments.
  if (route.segments.size() < 3 || route.segments[0] != "v1" || route.segments[1] != "phone") return std::nullopt;
  const std::int64_t now = nowMs();
  if (request.method == "POST" && route.is({"v1", "phone", "join"})) return join(request, now);
  if (request.method == "POST" && route.is({"v1", "phone", "enrollments", "*", "approve"})) {
    // Approval acts for an account, so the caller is authenticated through the directory and not
    // by a pairing token.
    const Caller caller = rooms_.directory().authenticate(request, now);
    return accounts_.approveEnrollment(caller, route.segments[3], now);
  }
  if (request.method == "GET" && route.is({"v1", "phone", "pairings", "*"})) {
    // Even this GET writes: roomView replaces the phone's ticket digest, so a ticket from an
    // earlier answer no longer opens a socket.
    return jsonAnswer(200, roomView(phonePairing(request, route.segments[3], now), std::nullopt));
  }
  if (request.method == "POST" && route.is({"v1", "phone", "pairings", "*", "confirm"})) {
    ValueMap pairing = phonePairing(request, route.segments[3], now);
    // The body must be JSON without any fields. It is read after phonePairing, so a caller that
    // fails authentication gets the 401 first.
    allowOnly(jsonBody(request), {});
    return jsonAnswer(200, roomView(rooms_.confirm(pairing, now), std::nullopt));
  }
  return std::nullopt;
}

ServerAnswer PhoneApi::join(const ServerRequest& request, std::int64_t now) {
  // The key that signed the request is the one handed to joinWithCode; phonePairing holds later
  // requests against the pairing's peerPublicKey.
  const std::string key = signatures_.verify(request, now);
  const ValueMap body = jsonBody(request);
  allowOnly(body, {"deviceId", "deviceName", "devicePublicKey", "code", "link"});
  const std::string& deviceId = requireText(body, "deviceId", 128);
  const std::string& deviceName = requireText(body, "deviceName", 80);
  if (!isDeviceId(deviceId)) throw Refusal{400, "invalid_request", "The deviceId is not valid."};
  requireOwnKey(body, key);
  const auto code = optionalText(body, "code", 64);
  const auto link = optionalText(body, "link", 2048);
  // Equal means both or neither: true == true and false == false are refused, and one of each
  // passes.
  if (code.has_value() == link.has_value()) {
    throw Refusal{400, "invalid_request", "Give exactly one of code and link."};
  }
  const JoinTarget target = link ? parseLink(*link) : JoinTarget{*code, std::nullopt};
  ValueMap pairing = rooms_.joinWithCode(target.code, deviceId, deviceName, key, target.hostKey, now);
  const std::string pairingToken = newToken();
  // joinWithCode returns the pairing without this token's digest, so the pairing is stored again
  // below; otherwise phonePairing could not match the token. The token itself goes out only in
  // this answer.
  pairing.set("phoneTokenDigest", secretDigest(pairingToken));
  rooms_.putPairing(pairing);
  return jsonAnswer(201, roomView(pairing, pairingToken));
}

ValueMap PhoneApi::phonePairing(const ServerRequest& request, const std::string& pairingId, std::int64_t now) {
  const std::string key = signatures_.verify(request, now);
  const auto token = bearerToken(request);
  const auto pairing = rooms_.pairing(pairingId);
  // The missing pairing and token are tested before either is dereferenced. An unknown pairing and
  // a wrong token, key or device get the same answer, so the caller does not learn which one
  // failed.
  if (!pairing || !token || secretDigest(*token) != textOf(*pairing, "phoneTokenDigest") ||
      textOf(*pairing, "peerPublicKey") != key || singleHeader(request, "x-pellidor-device") != textOf(*pairing, "peerDeviceId")) {
    throw Refusal{401, "pairing_token_invalid", "The pairing token, device or key does not match."};
  }
  return rooms_.withCurrentPhase(*pairing, now);
}

ValueMap PhoneApi::roomView(const ValueMap& pairing, std::optional<std::string> pairingToken) {
  auto room = rooms_.room(textOf(pairing, "roomId"));
  if (!room) throw Refusal{404, "room_not_found", "The pairing has no room."};
  const std::string socketToken = newToken();
  // The room holds one phone digest, so the latest ticket replaces the one before. It is stored
  // before the answer leaves, ready for the phone to connect at once.
  room->set("phoneTicketDigest", secretDigest(socketToken));
  rooms_.putRoom(*room);
  ValueMap view{{"pairing", Rooms::pairingStatusJson(pairing)},
                {"room", ValueMap{{"roomId", room->get("roomId")},
                                  {"sessionId", room->get("sessionId")},
                                  {"accessMode", room->get("accessMode")},
                                  {"ended", room->get("ended")},
                                  {"expiresAtMs", room->get("expiresAtMs")},
                                  {"hostDeviceId", room->get("hostDeviceId")},
                                  {"hostPublicKey", room->get("hostPublicKey")},
                                  {"hostName", room->get("hostName")},
                                  {"webSocketUrl", rooms_.socketUrl(textOf(*room, "sessionId"))},
                                  {"socketToken", socketToken}}}};
  // Given only by join; afterwards the pairing holds just the digest, so the token cannot be shown
  // again.
  if (pairingToken) view.set("accessToken", *pairingToken);
  return view;
}

}  // namespace orvane::devserver
