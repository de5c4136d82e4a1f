/*
 * Keeps accounts, sessions and devices as store records, with index entries that lead from a
 * lowercased e-mail address or a token digest to the record's id. Opening a session writes its
 * record and one entry for each token; later calls go from the presented token to its entry, then
 * to the session record, and judge by what that record says. A refresh replaces both tokens and
 * remembers its answer in memory, so that a repeated request can be told from a reused token.
 * Ending a session only marks the record, so its token entries can outlive it.
 */
#include "directory.h"

#include "core/text.h"

namespace orvane::devserver {

namespace {

// Unknown, ended and expired access tokens share this one refusal, so a caller cannot tell which
// case it met.
Refusal expired() { return Refusal{401, "session_expired", "The session has ended; sign in again."}; }

}  // namespace

// Only an active account is reused. With no entry, a missing record or another status, a new
// account is made and the address is pointed at it, while an older record stays under its own id.
ValueMap Directory::accountForEmail(const std::string& email, std::int64_t now) {
  if (const auto id = accountIdForEmail(email)) {
    if (auto existing = account(*id); existing && textOf(*existing, "status") == "active") return *existing;
  }
  const std::string accountId = "acct_" + newUuid();
  ValueMap account{{"accountId", accountId},
                   {"email", email},
                   {"status", "active"},
                   {"createdAtMs", Value(static_cast<long long>(now))}};
  store_.put("account", accountId, account);
  store_.put("account-email", asciiLower(email), ValueMap{{"accountId", accountId}});
  return account;
}

std::optional<ValueMap> Directory::account(const std::string& accountId) const { return store_.get("account", accountId); }

// The id is returned whatever the account's status, so a caller that needs an active account must
// check that itself.
std::optional<std::string> Directory::accountIdForEmail(const std::string& email) const {
  const auto entry = store_.get("account-email", asciiLower(email));
  if (!entry) return std::nullopt;
  return textOf(*entry, "accountId");
}

ValueMap Directory::accountJson(const ValueMap& account) {
  return ValueMap{{"accountId", account.get("accountId")},
                  {"status", account.get("status")},
                  {"createdAtMs", account.get("createdAtMs")},
                  {"email", account.get("email")},
                  {"emailVerified", true}};
}

// The tokens come in as arguments because the record holds only their digests. The expiry times
// are taken from the record, so the answer agrees with what later checks compare against.
ValueMap Directory::sessionWire(const ValueMap& account, const std::string& sessionId, const std::string& access,
                                const std::string& refresh, const ValueMap& record, std::int64_t now) const {
  const ValueMap user{{"uid", account.get("accountId")},
                      {"email", account.get("email")},
                      {"emailVerified", true},
                      {"displayName", nullptr},
                      {"photoUrl", nullptr},
                      {"authenticationMethods", ValueList{"emailOtp"}}};
  return ValueMap{{"sessionId", sessionId},
                  {"serverTimeMs", Value(static_cast<long long>(now))},
                  {"accessToken", access},
                  {"accessExpiresAtMs", record.get("accessExpiresAtMs")},
                  {"refreshToken", refresh},
                  {"refreshExpiresAtMs", record.get("refreshExpiresAtMs")},
                  {"authenticatedAtMs", record.get("authenticatedAtMs")},
                  {"user", user}};
}

// With now at 1,000,000, the access token expires at 1,900,000 and the refresh token at
// 2,593,000,000. The time of authentication is stored apart from now, and later refreshes leave it
// unchanged.
ValueMap Directory::openSession(const ValueMap& account, const std::string& devicePublicKey,
                                std::int64_t authenticatedAt, std::int64_t now) {
  const std::string sessionId = newUuid();
  const std::string access = newToken();
  const std::string refresh = newToken();
  ValueMap record{{"accountId", account.get("accountId")},
                  {"publicKey", devicePublicKey},
                  {"accessDigest", secretDigest(access)},
                  {"accessExpiresAtMs", Value(static_cast<long long>(now + kAccessLifetimeMs))},
                  {"refreshDigest", secretDigest(refresh)},
                  {"refreshExpiresAtMs", Value(static_cast<long long>(now + kRefreshLifetimeMs))},
                  {"previousRefreshDigest", nullptr},
                  {"authenticatedAtMs", Value(static_cast<long long>(authenticatedAt))},
                  {"ended", false}};
  store_.put("session", sessionId, record);
  store_.put("access", secretDigest(access), ValueMap{{"sessionId", sessionId}});
  store_.put("refresh", secretDigest(refresh), ValueMap{{"sessionId", sessionId}});
  return sessionWire(account, sessionId, access, refresh, record, now);
}

// Say R1 was refreshed to R2. Presenting R1 again with the same request id repeats the answer that
// carried R2; with another id it ends the session. Once R2 has been refreshed to R3, the entry of
// R1 is gone, and R1 is refused as invalid without ending anything.
ValueMap Directory::refreshSession(const std::string& refreshToken, const std::string& requestId,
                                   const std::string& devicePublicKey, std::int64_t now) {
  const Refusal invalid{401, "auth_refresh_invalid", "The refresh token is not valid."};
  const auto entry = store_.get("refresh", secretDigest(refreshToken));
  if (!entry) throw invalid;
  const std::string sessionId = textOf(*entry, "sessionId");
  auto record = store_.get("session", sessionId);
  if (!record || record->get("ended") == Value(true)) throw invalid;
  // The key is compared before the replay check, so an old token sent with another device's key is
  // refused but does not end the session.
  if (textOf(*record, "publicKey") != devicePublicKey) {
    throw Refusal{401, "auth_session_device_mismatch", "The session belongs to another device."};
  }
  const auto account = this->account(textOf(*record, "accountId"));
  if (!account || textOf(*account, "status") != "active") throw invalid;
  const std::string digest = secretDigest(refreshToken);
  if (digest != textOf(*record, "refreshDigest")) {
    // An earlier token: a retry of the last refresh gets its answer again;
    // anything else is a replay, and ends the session.
    const auto last = lastRefresh_.find(sessionId);
    // The remembered answers do not outlive the process, so after a restart the previous token
    // counts as a replay even with its old request id.
    if (digest == textOf(*record, "previousRefreshDigest") && last != lastRefresh_.end() &&
        last->second.first == requestId) {
      ValueMap again = last->second.second;
      // Only the server time is renewed. The expiry times are absolute and still describe the same
      // tokens.
      again.set("serverTimeMs", Value(static_cast<long long>(now)));
      return again;
    }
    record->set("ended", true);
    store_.put("session", sessionId, *record);
    throw Refusal{401, "auth_refresh_replayed", "The refresh token was already used."};
  }
  // A token is already expired in the millisecond its expiry names.
  if (intOf(*record, "refreshExpiresAtMs") <= now) throw invalid;
  const std::string access = newToken();
  const std::string refresh = newToken();
  // The old access token stops working at once, even if part of its 15 minutes was left.
  store_.erase("access", textOf(*record, "accessDigest"));
  // The token before last loses its entry here, so at most two refresh tokens of a session can be
  // looked up: the current one and the one just used.
  if (const std::string previous = textOf(*record, "previousRefreshDigest"); !previous.empty()) {
    store_.erase("refresh", previous);
  }
  record->set("accessDigest", secretDigest(access));
  record->set("accessExpiresAtMs", Value(static_cast<long long>(now + kAccessLifetimeMs)));
  // The token just used keeps its entry and becomes the previous one, which is what lets a retry
  // or a replay be recognised later.
  record->set("previousRefreshDigest", digest);
  record->set("refreshDigest", secretDigest(refresh));
  store_.put("session", sessionId, *record);
  store_.put("access", secretDigest(access), ValueMap{{"sessionId", sessionId}});
  store_.put("refresh", secretDigest(refresh), ValueMap{{"sessionId", sessionId}});
  ValueMap wire = sessionWire(*account, sessionId, access, refresh, *record, now);
  // One answer is kept per session; a newer refresh overwrites it.
  lastRefresh_[sessionId] = {requestId, wire};
  return wire;
}

// The expiry is not checked, so signing out also works with an access token past its lifetime,
// provided its entry is still there and the device key matches.
void Directory::endSession(const std::string& accessToken, const std::string& devicePublicKey) {
  const auto entry = store_.get("access", secretDigest(accessToken));
  if (!entry) throw expired();
  const std::string sessionId = textOf(*entry, "sessionId");
  auto record = store_.get("session", sessionId);
  if (!record) throw expired();
  if (textOf(*record, "publicKey") != devicePublicKey) {
    throw Refusal{401, "auth_session_device_mismatch", "The session belongs to another device."};
  }
  record->set("ended", true);
  store_.put("session", sessionId, *record);
  lastRefresh_.erase(sessionId);
  // The ended record is stored before the event goes out, so a listener that looks the session up
  // finds it ended. Without a listener the event is skipped.
  if (events_) events_->accountSessionEnded(sessionId);
}

Caller Directory::authenticate(const ServerRequest& request, std::int64_t now) {
  const auto token = bearerToken(request);
  if (!token) throw Refusal{401, "bearer_missing", "The request needs a bearer token."};
  const auto entry = store_.get("access", secretDigest(*token));
  if (!entry) throw expired();
  const std::string sessionId = textOf(*entry, "sessionId");
  const auto record = store_.get("session", sessionId);
  // The ended flag has to be checked because endSession leaves the access entry in place.
  if (!record || record->get("ended") == Value(true) || intOf(*record, "accessExpiresAtMs") <= now) throw expired();
  const auto account = this->account(textOf(*record, "accountId"));
  if (!account) throw expired();
  // The account's status is disclosed only after the token has proved to belong to a live session.
  if (textOf(*account, "status") != "active") {
    throw Refusal{403, "account_disabled", "The account is being deleted."};
  }
  return Caller{textOf(*account, "accountId"), sessionId, *account, *record};
}

std::optional<ValueMap> Directory::device(const std::string& deviceId) const { return store_.get("device", deviceId); }

// The header only claims a device id. The claim holds when the key that verified the signature is
// the one registered for that id. The role and trust state in the returned record are not judged
// here.
ValueMap Directory::signingDevice(const ServerRequest& request, SignatureChecker& signatures,
                                  std::int64_t now) const {
  const std::string key = signatures.verify(request, now);
  const auto deviceId = singleHeader(request, "x-pellidor-device");
  if (!deviceId) throw Refusal{401, "device_missing", "The request must name its device in x-pellidor-device."};
  const auto found = device(*deviceId);
  if (!found || textOf(*found, "publicKey") != key) {
    throw Refusal{401, "device_unknown", "The signing device is not registered with this key."};
  }
  return *found;
}

// The id inside the record is also its key, so storing a changed copy updates the same device.
void Directory::putDevice(const ValueMap& device) { store_.put("device", textOf(device, "deviceId"), device); }

// Fields are picked by name, so the public key stays out of the answer, and a field added to the
// record is not sent until it is listed here.
ValueMap Directory::deviceJson(const ValueMap& device) {
  return ValueMap{{"deviceId", device.get("deviceId")},         {"role", device.get("role")},
                  {"displayName", device.get("displayName")},   {"platform", device.get("platform")},
                  {"trustState", device.get("trustState")},     {"remoteEnabled", device.get("remoteEnabled")},
                  {"lastSeenAtMs", device.get("lastSeenAtMs")}, {"createdAtMs", device.get("createdAtMs")},
                  {"revokedAtMs", device.get("revokedAtMs")}};
}

}  // namespace orvane::devserver
