/*
 * Answers the account and device requests of the development server. handle picks the branch from
 * method and path; session requests are checked by authenticate, device requests by their
 * signature, and several need both. Records are read and changed through directory_, answers go
 * back as JSON, and a request turned down throws a Refusal. An enrollment runs from pending over
 * approved to consumed: the device creates it, approveEnrollment ties it to an account, and redeem
 * turns it into a trusted device with a session.
 */
#include "account_api.h"

#include <regex>

#include "core/text.h"

namespace orvane::devserver {

namespace {

// Request ids, enrollment codes and redeem secrets must match as a whole: exactly 43 letters,
// digits, hyphens or underscores.
const std::regex kToken("[A-Za-z0-9_-]{43}");

// Thrown for an unknown device and for one in another account alike, so the answer does not tell
// the two apart.
Refusal noDevice() { return Refusal{404, "device_not_found", "There is no such device in this account."}; }

ServerAnswer deviceAnswer(int status, const ValueMap& device) {
  return jsonAnswer(status, ValueMap{{"device", Directory::deviceJson(device)}});
}

// Trims the name and folds each inner run of spaces, tabs and line breaks into one space. A run is
// only remembered, and written once another character follows, so "Ada \t PC" becomes "Ada PC". A
// blank name becomes empty, which the callers refuse.
std::string normalizedName(const std::string& text) {
  std::string out;
  bool space = false;
  for (char c : std::string(trimUnicode(text))) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The view of an enrollment that is sent out, with the server's time beside the expiry so that the
// time left can be worked out. The code goes in only for the creating request; the later calls
// leave it out.
ValueMap snapshot(const ValueMap& enrollment, bool withCode, const std::string& code, std::int64_t now) {
  ValueMap inner{{"enrollmentId", enrollment.get("enrollmentId")},
                 {"publicKeyFingerprint", enrollment.get("publicKeyFingerprint")},
                 {"displayName", enrollment.get("displayName")},
                 {"expiresAtMs", enrollment.get("expiresAtMs")},
                 {"status", enrollment.get("status")}};
  if (withCode) inner.set("code", code);
  return ValueMap{{"enrollment", inner}, {"serverTimeMs", ms(now)}};
}

}  // namespace

// Does nothing when the directory has no listener. Callers store the changed device first, so the
// notice never runs ahead of the record.
void AccountApi::hostAccessEnded(const std::string& deviceId, int code, const std::string& reason) {
  if (AccessEvents* events = directory_.accessEvents()) events->hostAccessEnded(deviceId, code, reason);
}

// Returns none for a route that is not answered here. The time is read once, so the checks and
// timestamps of one request agree.
std::optional<ServerAnswer> AccountApi::handle(const ServerRequest& request, const Route& route) {
  const std::int64_t now = nowMs();
  const std::string& method = request.method;
  if (method == "POST" && route.is({"v1", "account", "bootstrap"})) {
    const Caller caller = directory_.authenticate(request, now);
    return jsonAnswer(200, ValueMap{{"account", Directory::accountJson(caller.account)}});
  }
  if (method == "POST" && route.is({"v1", "devices", "register"})) return registerDevice(request, now);
  if (method == "GET" && route.is({"v1", "devices"})) return listDevices(request, route, now);
  // Takes the whole path prefix whatever the method, as enrollment refuses a wrong method or an
  // unknown action itself.
  if (route.segments.size() >= 2 && route.segments[0] == "v1" && route.segments[1] == "device-enrollments") {
    return enrollment(request, route, now);
  }
  if (method == "GET" && route.is({"v1", "account", "deletion-status"})) {
    // Asks for a device signature only, without a session, and finds the account through the
    // signing device.
    const ValueMap signer = directory_.signingDevice(request, signatures_, now);
    const auto account = directory_.account(textOf(signer, "accountId"));
    if (!account) throw Refusal{404, "account_deletion_not_found", "There is no account deletion to report."};
    const bool deleting = textOf(*account, "status") == "deleting";
    // Worked out from the clock, not stored: if kIdentityDeletionMs were 500, a deletion at 1000
    // would turn complete at 1500, that instant included.
    const bool identityDone = deleting && intOf(*account, "deletedAtMs") + kIdentityDeletionMs <= now;
    return jsonAnswer(200, ValueMap{{"deletion", ValueMap{{"businessDeletionComplete", deleting},
                                                          {"identityDeletionStatus",
                                                           identityDone ? "complete" : "pending"}}}});
  }
  if (method == "DELETE" && route.is({"v1", "account"})) {
    const Caller caller = directory_.authenticate(request, now);
    const ValueMap signer = directory_.signingDevice(request, signatures_, now);
    // Session and signature must belong to the same account, or a device of one account could take
    // part in deleting another.
    if (textOf(signer, "accountId") != caller.accountId) throw noDevice();
    ValueMap account = caller.account;
    account.set("status", "deleting");
    account.set("deletedAtMs", ms(now));
    // The account stays stored as deleting, because deletion-status reads it from there; only its
    // e-mail entry is erased, under the lower-case key.
    directory_.store().put("account", caller.accountId, account);
    directory_.store().erase("account-email", asciiLower(textOf(account, "email")));
    for (auto [id, device] : directory_.store().all("device")) {
      // Devices already revoked are skipped, which keeps their first revokedAtMs and sends no
      // second notice.
      if (textOf(device, "accountId") != caller.accountId || textOf(device, "trustState") == "revoked") continue;
      device.set("trustState", "revoked");
      device.set("remoteEnabled", false);
      device.set("revokedAtMs", ms(now));
      directory_.putDevice(device);
      hostAccessEnded(id, kCloseAccountSessionEnded, "The account was deleted");
    }
    return jsonAnswer(200, ValueMap{{"account", ValueMap{{"accountId", caller.accountId},
                                                         {"status", "deleting"},
                                                         {"deletedAtMs", ms(now)},
                                                         {"deletionComplete", true},
                                                         {"identityDeletionQueued", true}}}});
  }
  // The remaining routes name a device in the third segment, so the length is checked before that
  // segment is read.
  if (route.segments.size() < 3 || route.segments[0] != "v1" || route.segments[1] != "devices") return std::nullopt;
  const std::string& targetId = route.segments[2];
  const bool revoke = method == "DELETE" && route.segments.size() == 3;
  const bool signOut = method == "POST" && route.is({"v1", "devices", "*", "sign-out"});
  const bool remoteAccess = method == "PUT" && route.is({"v1", "devices", "*", "remote-access"});
  if (!revoke && !signOut && !remoteAccess) return std::nullopt;

  const Caller caller = directory_.authenticate(request, now);
  const ValueMap signer = directory_.signingDevice(request, signatures_, now);
  if (textOf(signer, "accountId") != caller.accountId) throw noDevice();
  auto target = directory_.device(targetId);
  if (!target || textOf(*target, "accountId") != caller.accountId) throw noDevice();
  if (revoke || signOut) {
    // Revoking may target another device of the account, while signing out works only on the
    // signing device itself.
    if (signOut && targetId != textOf(signer, "deviceId")) {
      throw Refusal{403, "device_mismatch", "A device signs out only itself."};
    }
    if (signOut) allowOnly(jsonBody(request), {});
    // Repeating either request changes nothing and sends no notice, yet still answers 200 with the
    // stored device.
    if (textOf(*target, "trustState") != "revoked") {
      target->set("trustState", "revoked");
      target->set("remoteEnabled", false);
      target->set("revokedAtMs", ms(now));
      directory_.putDevice(*target);
      hostAccessEnded(targetId, revoke ? kCloseRevoked : kCloseAccountSessionEnded,
                      revoke ? "The device was revoked" : "The device signed out");
    }
    if (revoke) return deviceAnswer(200, *target);
    return jsonAnswer(200, ValueMap{{"device", Directory::deviceJson(*target)}, {"signedOut", true}});
  }
  if (targetId != textOf(signer, "deviceId")) {
    throw Refusal{403, "device_mismatch", "Remote access is switched by the host itself."};
  }
  const ValueMap body = jsonBody(request);
  allowOnly(body, {"enabled"});
  const bool enabled = requireBool(body, "enabled");
  // Applies to switching off as well: a device that is revoked or not a host gets 409 either way.
  if (textOf(*target, "trustState") != "trusted" || textOf(*target, "role") != "host") {
    throw Refusal{409, "device_not_trusted", "Only a trusted host can offer remote access."};
  }
  target->set("remoteEnabled", enabled);
  target->set("lastSeenAtMs", ms(now));
  directory_.putDevice(*target);
  // Sent on each switch-off, also when access was already off.
  if (!enabled) hostAccessEnded(targetId, kCloseAccountAccessEnded, "Remote access was switched off");
  return deviceAnswer(200, *target);
}

// Registers a host or refreshes its record. The signing key, the key in the body, the session's
// key and the device id in the header must all agree before anything is stored. A repeat with the
// same account and key updates the record and also answers 201.
ServerAnswer AccountApi::registerDevice(const ServerRequest& request, std::int64_t now) {
  const Caller caller = directory_.authenticate(request, now);
  const std::string key = signatures_.verify(request, now);
  const ValueMap body = jsonBody(request);
  allowOnly(body, {"deviceId", "devicePublicKey", "role", "displayName", "platform"});
  const std::string& deviceId = requireText(body, "deviceId", 128);
  const std::string& displayName = requireText(body, "displayName", 400);
  const std::string& platform = requireText(body, "platform", 32);
  if (!isDeviceId(deviceId)) throw Refusal{400, "invalid_request", "The deviceId is not valid."};
  if (body.get("devicePublicKey") != Value(key) || singleHeader(request, "x-pellidor-device") != deviceId) {
    throw Refusal{401, "device_key_mismatch", "The device must sign its own registration."};
  }
  if (textOf(caller.session, "publicKey") != key) {
    throw Refusal{401, "auth_session_device_mismatch", "The session belongs to another device."};
  }
  if (requireText(body, "role", 16) != "host") throw Refusal{400, "invalid_request", "Only hosts register here."};
  const std::string name = normalizedName(displayName);
  // Measured after folding, so surplus blanks do not count towards the 80 UTF-16 units.
  if (name.empty() || utf16Length(name) > 80) throw Refusal{400, "invalid_request", "The displayName is not valid."};
  auto device = directory_.device(deviceId);
  // A revoked device id may be registered again, by any account and key.
  if (device && textOf(*device, "trustState") == "revoked" &&
      (textOf(*device, "accountId") != caller.accountId || textOf(*device, "publicKey") != key)) {
    // Dropping the old record makes the code below start a new one, with a new owner, key and
    // createdAtMs. A revoked device with the same account and key keeps its record instead.
    device.reset();
  }
  if (device && (textOf(*device, "accountId") != caller.accountId || textOf(*device, "publicKey") != key)) {
    throw Refusal{409, "device_conflict", "The deviceId is registered with another key or account."};
  }
  // An existing record keeps its id, owner, key, role and createdAtMs; the lines after this
  // refresh the rest.
  ValueMap record = device.value_or(ValueMap{{"deviceId", deviceId},
                                              {"accountId", caller.accountId},
                                              {"publicKey", key},
                                              {"role", "host"},
                                              {"createdAtMs", ms(now)}});
  record.set("displayName", name);
  record.set("platform", platform);
  record.set("trustState", "trusted");
  // Remote access survives a repeat only if the device was trusted until now, so one coming back
  // from revoked starts switched off. The old state is read from device, because record already
  // says trusted.
  record.set("remoteEnabled", device ? record.get("remoteEnabled") == Value(true) &&
                                           textOf(*device, "trustState") == "trusted"
                                     : false);
  record.set("lastSeenAtMs", ms(now));
  record.set("revokedAtMs", nullptr);
  directory_.putDevice(record);
  return deviceAnswer(201, record);
}

// Lists the caller's devices page by page; a session is enough, no device signature is asked for.
// The cursor is the last id of the page before, compared as text, so paging needs all to yield
// devices in ascending id order.
ServerAnswer AccountApi::listDevices(const ServerRequest& request, const Route& route, std::int64_t now) {
  const Caller caller = directory_.authenticate(request, now);
  int limit = 50;
  if (const auto given = route.query.find("limit"); given != route.query.end()) {
    // "0" and "1000" are refused, while "250" is accepted and cut to 100. The pattern is tested
    // first, so stoi sees one to three digits only.
    if (!std::regex_match(given->second, std::regex("[0-9]{1,3}")) || std::stoi(given->second) < 1) {
      throw Refusal{400, "invalid_request", "The limit is not valid."};
    }
    limit = std::min(100, std::stoi(given->second));
  }
  const auto cursor = route.query.find("cursor");
  ValueList page;
  Value next;
  for (const auto& [id, device] : directory_.store().all("device")) {
    if (textOf(device, "accountId") != caller.accountId) continue;
    if (cursor != route.query.end() && id <= cursor->second) continue;
    // Reached only when a further device exists, so a last page that is exactly full sets no
    // cursor. With limit 2 and devices a, b and c, the page holds a and b, c sets next to b, and
    // the following request starts after b.
    if (static_cast<int>(page.size()) == limit) {
      next = Value(textOf(page.back().asMap(), "deviceId"));
      break;
    }
    page.emplace_back(Directory::deviceJson(device));
  }
  return jsonAnswer(200, ValueMap{{"devices", page}, {"nextCursor", next}});
}

// Creates an enrollment or, with a code and an action in the path, reports, cancels or redeems
// one. No session is asked for, as redeeming is what opens one; the signature and the
// x-pellidor-device header identify the device.
ServerAnswer AccountApi::enrollment(const ServerRequest& request, const Route& route, std::int64_t now) {
  if (request.method != "POST") throw Refusal{405, "method_not_allowed", "Enrollments take POST only."};
  const std::string key = signatures_.verify(request, now);
  const ValueMap body = jsonBody(request);
  const auto named = singleHeader(request, "x-pellidor-device");
  if (!named) throw Refusal{401, "device_missing", "The request must name its device in x-pellidor-device."};
  if (route.is({"v1", "device-enrollments"})) {
    allowOnly(body, {"requestId", "deviceId", "publicKey", "displayName", "platform", "code", "redeemSecret"});
    const std::string& requestId = requireText(body, "requestId", 43);
    const std::string& code = requireText(body, "code", 43);
    const std::string& secret = requireText(body, "redeemSecret", 43);
    const std::string& deviceId = requireText(body, "deviceId", 128);
    const std::string name = normalizedName(requireText(body, "displayName", 400));
    if (!std::regex_match(requestId, kToken) || !std::regex_match(code, kToken) || !std::regex_match(secret, kToken) ||
        !isDeviceId(deviceId) || name.empty() || utf16Length(name) > 80) {
      throw Refusal{400, "invalid_request", "The enrollment request is not valid."};
    }
    if (body.get("publicKey") != Value(key) || *named != deviceId) {
      throw Refusal{401, "device_key_mismatch", "The device must sign its own enrollment."};
    }
    // The record is stored under a digest of the code and does not hold the code itself; later
    // calls digest the path segment to find it.
    const std::string id = secretDigest(code);
    if (const auto existing = directory_.store().get("enrollment", id)) {
      // The same request id and key mean a repeated request, which gets the stored enrollment with
      // 200 instead of a second one. Other uses of the code are a conflict.
      if (textOf(*existing, "requestId") != requestId || textOf(*existing, "publicKey") != key) {
        throw Refusal{409, "enrollment_conflict", "The enrollment code is already in use."};
      }
      return jsonAnswer(200, snapshot(*existing, true, code, now));
    }
    const ValueMap record{{"enrollmentId", newUuid()},
                          {"requestId", requestId},
                          {"deviceId", deviceId},
                          {"publicKey", key},
                          {"publicKeyFingerprint", secretDigest(key)},
                          {"displayName", name},
                          {"platform", requireText(body, "platform", 32)},
                          {"secretDigest", secretDigest(secret)},
                          {"expiresAtMs", ms(now + kEnrollmentLifetimeMs)},
                          {"status", "pending"},
                          {"accountId", nullptr}};
    directory_.store().put("enrollment", id, record);
    return jsonAnswer(201, snapshot(record, true, code, now));
  }
  if (route.segments.size() != 4) throw Refusal{404, "not_found", "There is no such endpoint."};
  const std::string& code = route.segments[2];
  const std::string& action = route.segments[3];
  auto record = directory_.store().get("enrollment", secretDigest(code));
  // A wrong key or device id gets the same 404 as an unknown code.
  if (!record || textOf(*record, "publicKey") != key || textOf(*record, "deviceId") != *named) {
    throw Refusal{404, "enrollment_not_found", "There is no such enrollment for this device."};
  }
  const std::string status = textOf(*record, "status");
  const bool open = status == "pending" || status == "approved";
  // Expiry, which starts at expiresAtMs itself, closes only pending and approved enrollments; a
  // consumed or cancelled one can still report its status.
  if (open && intOf(*record, "expiresAtMs") <= now) throw Refusal{410, "enrollment_expired", "The enrollment expired."};
  if (action == "status") {
    allowOnly(body, {});
    return jsonAnswer(200, snapshot(*record, false, code, now));
  }
  if (action == "cancel") {
    allowOnly(body, {});
    // An approved enrollment can still be cancelled, and cancelling may be repeated; only a
    // redeemed one refuses.
    if (status == "consumed") throw Refusal{409, "enrollment_consumed", "The enrollment was already redeemed."};
    record->set("status", "cancelled");
    directory_.store().put("enrollment", secretDigest(code), *record);
    return jsonAnswer(200, snapshot(*record, false, code, now));
  }
  if (action != "redeem") throw Refusal{404, "not_found", "There is no such endpoint."};
  allowOnly(body, {"requestId", "redeemSecret"});
  // Compared as digests, because the record keeps no redeem secret in the clear.
  if (secretDigest(requireText(body, "redeemSecret", 43)) != textOf(*record, "secretDigest")) {
    throw Refusal{403, "enrollment_secret_invalid", "The redeem secret does not match."};
  }
  // Lets only approved through, which also stops a second redeem, since the first leaves the
  // status at consumed.
  if (status != "approved") throw Refusal{409, "enrollment_not_approved", "The enrollment is " + status + "."};
  // Looked up again because the account may have gone to deleting between approval and redeem.
  const auto account = directory_.account(textOf(*record, "accountId"));
  if (!account || textOf(*account, "status") != "active") {
    throw Refusal{409, "account_disabled", "The approving account is no longer active."};
  }
  const std::string deviceId = textOf(*record, "deviceId");
  if (const auto existing = directory_.device(deviceId); existing && textOf(*existing, "publicKey") != key) {
    throw Refusal{409, "device_conflict", "The deviceId is registered with another key."};
  }
  // Written as a new record, so remote access starts off and createdAtMs is now even for a known
  // device. It is stored before the enrollment is marked consumed, so if this throws, the
  // enrollment stays approved and can be redeemed again.
  directory_.putDevice(ValueMap{{"deviceId", deviceId},
                                {"accountId", account->get("accountId")},
                                {"publicKey", key},
                                {"role", "host"},
                                {"displayName", record->get("displayName")},
                                {"platform", record->get("platform")},
                                {"trustState", "trusted"},
                                {"remoteEnabled", false},
                                {"lastSeenAtMs", ms(now)},
                                {"createdAtMs", ms(now)},
                                {"revokedAtMs", nullptr}});
  record->set("status", "consumed");
  directory_.store().put("enrollment", secretDigest(code), *record);
  return jsonAnswer(200, ValueMap{{"session", directory_.openSession(*account, key, 0, now)}});
}

// The account's side of an enrollment, which handle does not route to. It writes the caller's
// account into the record for redeem to read, and works once: a status other than pending, or a
// passed expiry, is refused with 409.
ServerAnswer AccountApi::approveEnrollment(const Caller& caller, const std::string& code, std::int64_t now) {
  auto record = directory_.store().get("enrollment", secretDigest(code));
  if (!record) throw Refusal{404, "enrollment_not_found", "There is no such enrollment."};
  if (textOf(*record, "status") != "pending" || intOf(*record, "expiresAtMs") <= now) {
    throw Refusal{409, "enrollment_closed", "The enrollment is no longer pending."};
  }
  record->set("status", "approved");
  record->set("accountId", caller.accountId);
  directory_.store().put("enrollment", secretDigest(code), *record);
  return jsonAnswer(200, snapshot(*record, false, code, now));
}

}  // namespace orvane::devserver
