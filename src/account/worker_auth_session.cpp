/*
 * Turns JSON into account sessions and back, throwing a WorkerAuthSessionFormatException when the
 * input breaks a rule. fromEnvelope, for server answers, and decode, for the stored form, each
 * open their own wrapper and then share fromJson, which checks the key set, then the fields, then
 * the times against each other. encode writes the shape that decode reads, so keys, version and
 * server binding must change in both together. No clock is read here: expiry is judged against the
 * serverTime inside the session.
 */
#include "account/worker_auth_session.h"

#include <algorithm>

#include "account/uri_parts.h"
#include "core/json.h"
#include "core/text.h"

namespace orvane::account {

namespace {

using Fail = WorkerAuthSessionFormatException;

// Longest distance from serverTime to each expiry: 3,600,000 ms is one hour, 2,678,400,000 ms is
// 31 days. Both limits are themselves accepted.
constexpr std::int64_t kMaxAccessLifetimeMs = 3600 * 1000LL;
constexpr std::int64_t kMaxRefreshLifetimeMs = 2678400 * 1000LL;

// The length is measured before trimming, so 512 letters and one space fail a limit of 512 though
// the trimmed text would fit. Null and blank text both become nullopt; another type or too long a
// text throws with the key as message.
std::optional<std::string> readOptionalTrimmed(const ValueMap& object, const std::string& key,
                                               std::size_t maxLength) {
  const Value& value = object.get(key);
  if (value.isNull()) return std::nullopt;
  const std::string* text = value.ifString();
  if (!text || utf16Length(*text) > maxLength) throw Fail(key);
  const std::string_view trimmed = trimUnicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The key set and the two non-string types are settled first, because asBool and asList further
// down rely on them.
AccountUser readUser(const ValueMap& object) {
  if (!hasExactKeys(object, {"uid", "email", "emailVerified", "displayName", "photoUrl", "authenticationMethods"}) ||
      !object.get("emailVerified").isBool() || !object.get("authenticationMethods").isList()) {
    throw Fail("user fields");
  }
  const ValueList& list = object.get("authenticationMethods").asList();
  if (list.empty() || list.size() > 3) throw Fail("authentication methods");
  std::vector<AccountAuthMethod> methods;
  for (const Value& entry : list) {
    const std::string* text = entry.ifString();
    const auto method = text ? tryParseAccountAuthMethod(*text) : std::nullopt;
    // A non-string entry, an unknown name and a repeat all fail; a repeat is not silently merged
    // into the set.
    if (!method || std::find(methods.begin(), methods.end(), *method) != methods.end()) {
      throw Fail("authentication methods");
    }
    methods.push_back(*method);
  }
  AccountUser user;
  const std::string* uid = object.get("uid").ifString();
  // Unlike email and displayName, the uid is kept exactly as received, without trimming.
  if (!uid || uid->empty() || utf16Length(*uid) > 255) throw Fail("uid");
  user.uid = *uid;
  user.email = readOptionalTrimmed(object, "email", 512);
  user.emailVerified = object.get("emailVerified").asBool();
  user.displayName = readOptionalTrimmed(object, "displayName", 512);
  user.photoUrl = readOptionalTrimmed(object, "photoUrl", 4096);
  // A blank URL has already become nullopt and skips this check.
  if (user.photoUrl) {
    const auto uri = parseUri(*user.photoUrl);
    if (!uri || uri->scheme != "https" || uri->host.empty()) throw Fail("photoUrl");
  }
  user.authenticationMethods = AccountAuthMethodSet(methods);
  return user;
}

// Each time was limited to 0..kMaxWireTime when read, so the subtractions cannot overflow. With
// serverTime 1,000,000, an access expiry of 4,600,000 passes and 4,600,001 fails; 1,000,000 leaves
// 0 ms and passes only with allowExpiredAccess. That flag relaxes nothing else: the refresh token
// must still be live, and access must still expire after authenticatedAt and no later than
// refresh.
void checkLifetime(const WorkerAuthSession& session, bool allowExpiredAccess) {
  const std::int64_t access = session.accessExpiresAt - session.serverTime;
  const std::int64_t refresh = session.refreshExpiresAt - session.serverTime;
  const bool valid = access <= kMaxAccessLifetimeMs && (allowExpiredAccess || access > 0) && refresh > 0 &&
                     refresh <= kMaxRefreshLifetimeMs && session.refreshExpiresAt >= session.accessExpiresAt &&
                     session.authenticatedAt <= session.serverTime &&
                     session.accessExpiresAt > session.authenticatedAt;
  if (!valid) throw Fail("session lifetime");
}

// An absent text is written as null, not left out, because fromJson demands the full key set.
Value encodeOptional(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

}  // namespace

// Equal counts plus every name found leave no room for an extra key, provided the names hold no
// duplicate.
bool hasExactKeys(const ValueMap& object, std::initializer_list<std::string_view> names) {
  if (object.size() != names.size()) return false;
  return std::all_of(names.begin(), names.end(), [&object](std::string_view name) { return object.contains(name); });
}

// The test runs byte by byte and admits ASCII only, so the byte count equals the character count.
bool isValidRefreshRequestId(std::string_view text) {
  if (text.size() < 8 || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '-';
  });
}

UtcMillis readWireTime(const ValueMap& object, const std::string& key) {
  const std::int64_t* value = object.get(key).ifInt();
  if (!value || *value < 0 || *value > kMaxWireTime) throw Fail(key);
  return *value;
}

// The text comes back untrimmed, so surrounding spaces count towards the limit.
std::string readBoundedText(const ValueMap& object, const std::string& key, std::size_t maxLength) {
  const std::string* text = object.get(key).ifString();
  if (!text || text->empty() || utf16Length(*text) > maxLength) throw Fail(key);
  return *text;
}

WorkerAuthSession WorkerAuthSession::fromJson(const ValueMap& object, bool allowExpiredAccess, bool stored) {
  // The stored form must have pendingRefreshRequestId, even if null; a server answer that has it
  // is refused.
  const bool keysMatch =
      stored ? hasExactKeys(object, {"sessionId", "serverTimeMs", "accessToken", "accessExpiresAtMs", "refreshToken",
                                     "refreshExpiresAtMs", "authenticatedAtMs", "user", "pendingRefreshRequestId"})
             : hasExactKeys(object, {"sessionId", "serverTimeMs", "accessToken", "accessExpiresAtMs", "refreshToken",
                                     "refreshExpiresAtMs", "authenticatedAtMs", "user"});
  if (!keysMatch) throw Fail("session fields");
  WorkerAuthSession session;
  session.sessionId = readBoundedText(object, "sessionId", 255);
  session.serverTime = readWireTime(object, "serverTimeMs");
  session.accessToken = readBoundedText(object, "accessToken", 32768);
  session.accessExpiresAt = readWireTime(object, "accessExpiresAtMs");
  session.refreshToken = readBoundedText(object, "refreshToken", 32768);
  session.refreshExpiresAt = readWireTime(object, "refreshExpiresAtMs");
  session.authenticatedAt = readWireTime(object, "authenticatedAtMs");
  const ValueMap* user = object.get("user").ifMap();
  if (!user) throw Fail("user");
  session.user = readUser(*user);
  if (stored) {
    const Value& pending = object.get("pendingRefreshRequestId");
    if (!pending.isNull()) {
      const std::string* id = pending.ifString();
      if (!id || !isValidRefreshRequestId(*id)) throw Fail("pendingRefreshRequestId");
      session.pendingRefreshRequestId = *id;
    }
  }
  // Comes last because it compares four times that were read separately.
  checkLifetime(session, allowExpiredAccess);
  return session;
}

// A second key beside "session" fails even when the session itself is well formed.
WorkerAuthSession WorkerAuthSession::fromEnvelope(const ValueMap& object, bool allowExpiredAccess) {
  const ValueMap* session = object.size() == 1 ? object.get("session").ifMap() : nullptr;
  if (!session) throw Fail("session envelope");
  return fromJson(*session, allowExpiredAccess, false);
}

// Refuses in a fixed order: size, JSON syntax, binding, payload, then the field rules. A UTF-16
// unit needs at most three bytes of UTF-8, so the bound of four bytes per unit refuses no valid
// text that the exact count would accept. Expired access is allowed by default, so a stored
// session can still be loaded for its refresh token.
WorkerAuthSession WorkerAuthSession::decode(std::string_view text, const WorkerAuthConfiguration& configuration,
                                            bool allowExpiredAccess) {
  // The byte length bounds the work before the exact count in code units.
  if (text.empty() || text.size() > 4 * kMaxStoredSessionLength || utf16Length(text) > kMaxStoredSessionLength) {
    throw Fail("stored session size");
  }
  Value parsed;
  // The parser's exception is replaced so that bad syntax carries the same exception type as a
  // broken session rule.
  try {
    parsed = parseJson(text);
  } catch (const FormatException&) {
    throw Fail("stored session JSON");
  }
  const ValueMap* object = parsed.ifMap();
  if (!object) throw Fail("stored session");
  const std::int64_t* version = object->get("v").ifInt();
  const std::string* server = object->get("server").ifString();
  // The server is compared as plain text, so a trailing slash alone makes a mismatch. This happens
  // before the session is read.
  if (object->size() != 3 || !version || *version != 1 || !server || *server != configuration.baseUri()) {
    throw Fail("stored session binding");
  }
  const ValueMap* session = object->get("session").ifMap();
  if (!session) throw Fail("stored session payload");
  return fromJson(*session, allowExpiredAccess, true);
}

// Writes the fields as they stand and checks none of them; the rules are applied when decode reads
// the text.
std::string WorkerAuthSession::encode(const WorkerAuthConfiguration& configuration) const {
  ValueList methods;
  for (auto method : user.authenticationMethods.members()) methods.emplace_back(std::string(wireText(method)));
  ValueMap userObject{{"uid", user.uid},
                      {"email", encodeOptional(user.email)},
                      {"emailVerified", user.emailVerified},
                      {"displayName", encodeOptional(user.displayName)},
                      {"photoUrl", encodeOptional(user.photoUrl)},
                      {"authenticationMethods", std::move(methods)}};
  ValueMap sessionObject{{"sessionId", sessionId},
                         {"serverTimeMs", Value(static_cast<long long>(serverTime))},
                         {"accessToken", accessToken},
                         {"accessExpiresAtMs", Value(static_cast<long long>(accessExpiresAt))},
                         {"refreshToken", refreshToken},
                         {"refreshExpiresAtMs", Value(static_cast<long long>(refreshExpiresAt))},
                         {"authenticatedAtMs", Value(static_cast<long long>(authenticatedAt))},
                         {"user", std::move(userObject)},
                         {"pendingRefreshRequestId", encodeOptional(pendingRefreshRequestId)}};
  return toJson(Value(ValueMap{{"v", 1}, {"server", configuration.baseUri()}, {"session", std::move(sessionObject)}}));
}

// Leaves this session unchanged; nullopt clears the id. The id is not checked here, and decode
// refuses one that isValidRefreshRequestId rejects.
WorkerAuthSession WorkerAuthSession::withPendingRefreshRequestId(std::optional<std::string> requestId) const {
  WorkerAuthSession copy = *this;
  copy.pendingRefreshRequestId = std::move(requestId);
  return copy;
}

}  // namespace orvane::account
