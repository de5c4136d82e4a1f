/*
 * Turns raw requests into checked values and failures into uniform JSON answers. Helpers that
 * reject input throw a Refusal, which refusalAnswer turns into a status and body, so callers can
 * read fields in sequence without testing each result. Route::of splits a target once, and
 * Route::is then matches the segments against a pattern. SignatureChecker::verify is the stateful
 * part: it remembers accepted nonces between calls, so the same checker must serve successive
 * requests for a replay to be noticed.
 */
#include "api_support.h"

#include <algorithm>
#include <chrono>
#include <regex>

#include "core/base64.h"
#include "core/percent_encoding.h"
#include "core/errors.h"
#include "core/json.h"
#include "platform/crypto.h"
#include "session/identity/device_identity.h"

namespace orvane::devserver {

ServerAnswer jsonAnswer(int status, const ValueMap& body) { return ServerAnswer{status, toJson(Value(body))}; }

ServerAnswer refusalAnswer(const Refusal& refusal) {
  return jsonAnswer(refusal.status, ValueMap{{"error", refusal.error}, {"code", refusal.code}});
}

// A member of another type also reads as "", so callers cannot tell it from an absent one.
std::string textOf(const ValueMap& record, std::string_view key) {
  const std::string* value = record.get(key).ifString();
  return value ? *value : std::string();
}

std::int64_t intOf(const ValueMap& record, std::string_view key) {
  const std::int64_t* value = record.get(key).ifInt();
  return value ? *value : 0;
}

Value ms(std::int64_t value) { return Value(static_cast<long long>(value)); }

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string newToken() { return base64UrlEncode(platform::secureRandomBytes(32)); }

std::string newUuid() {
  Bytes bytes = platform::secureRandomBytes(16);
  // The high four bits of byte 6 become 4, the UUID version, and the top two bits of byte 8 become
  // 10, the variant. The 13th hex digit is therefore 4 and the 17th is 8, 9, a or b.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

// Equal secrets give equal digests, so a presented secret can be checked by digesting it again and
// comparing.
std::string secretDigest(std::string_view secret) {
  return base64UrlEncode(platform::sha256(platform::bytesOf(secret)));
}

Route Route::of(const std::string& target) {
  Route route;
  const auto queryStart = target.find('?');
  const std::string path = target.substr(0, queryStart);
  // Parsing starts after the first character, taken to be the leading slash. "/" gives no
  // segments, while "/a/" gives "a" and an empty one, so a trailing slash changes which patterns
  // match.
  std::size_t start = 1;
  while (start <= path.size() && path.size() > 1) {
    const auto end = path.find('/', start);
    const std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Decoding follows splitting, so an encoded slash stays inside its segment. A segment that
    // fails to decode becomes one control byte, which no ordinary literal in a pattern equals,
    // though "*" still matches it.
    route.segments.push_back(percentDecode(segment).value_or(std::string("\x01")));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (queryStart != std::string::npos) {
    const std::string query = target.substr(queryStart + 1);
    std::size_t at = 0;
    while (at <= query.size()) {
      const auto end = query.find('&', at);
      const std::string pair = query.substr(at, end == std::string::npos ? std::string::npos : end - at);
      const auto equals = pair.find('=');
      if (!pair.empty()) {
        // A pair without "=" is kept with an empty value: "a&b=1" gives a as "" and b as "1". A
        // name or value that fails to decode becomes empty.
        route.query[percentDecode(pair.substr(0, equals)).value_or("")] =
            equals == std::string::npos ? "" : percentDecode(pair.substr(equals + 1)).value_or("");
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return route;
}

bool Route::is(std::initializer_list<std::string_view> pattern) const {
  // The lengths must agree first, because std::equal below reads one segment for each pattern
  // entry without checking where segments ends.
  if (pattern.size() != segments.size()) return false;
  return std::equal(pattern.begin(), pattern.end(), segments.begin(),
                    [](std::string_view want, const std::string& have) { return want == "*" || want == have; });
}

ValueMap jsonBody(const ServerRequest& request) {
  try {
    Value parsed = parseJson(request.body);
    if (parsed.isMap()) return std::move(parsed.asMap());
  } catch (const FormatException&) {
  }
  // Reached both when parsing fails and when the body is valid JSON but not an object, such as an
  // array.
  throw Refusal{400, "invalid_json", "The request body must be a JSON object."};
}

std::optional<std::string> singleHeader(const ServerRequest& request, std::string_view name) {
  const auto values = platform::headerValues(request.headers, name);
  if (values.size() != 1) return std::nullopt;
  return values[0];
}

std::optional<std::string> bearerToken(const ServerRequest& request) {
  const auto values = platform::headerValues(request.headers, "authorization");
  if (values.empty()) return std::nullopt;
  // Seven is the length of "Bearer " with its space, so a header with an empty token is refused
  // here.
  if (values.size() != 1 || !values[0].starts_with("Bearer ") || values[0].size() == 7) {
    throw Refusal{401, "bearer_malformed", "The authorization header must be one bearer token."};
  }
  return values[0].substr(7);
}

// Returns a reference rather than a copy, so the body must outlive its use. The limit counts
// bytes, not characters.
const std::string& requireText(const ValueMap& body, std::string_view key, std::size_t maxBytes) {
  const std::string* text = body.get(key).ifString();
  if (!text || text->empty() || text->size() > maxBytes) {
    throw Refusal{400, "invalid_request", "The field " + std::string(key) + " is missing or invalid."};
  }
  return *text;
}

std::optional<std::string> optionalText(const ValueMap& body, std::string_view key, std::size_t maxBytes) {
  // Null counts as not given, but an empty string still goes to requireText and is refused.
  if (body.get(key).isNull()) return std::nullopt;
  return requireText(body, key, maxBytes);
}

bool requireBool(const ValueMap& body, std::string_view key) {
  const bool* value = body.get(key).ifBool();
  if (!value) throw Refusal{400, "invalid_request", "The field " + std::string(key) + " is missing or invalid."};
  return *value;
}

void allowOnly(const ValueMap& body, std::initializer_list<std::string_view> keys) {
  for (const auto& [key, value] : body) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      throw Refusal{400, "unexpected_field", "The field " + key + " is not expected here."};
    }
  }
}

void requireOwnKey(const ValueMap& body, const std::string& key) {
  // Comparing whole values makes a missing or non-text member a mismatch too.
  if (body.get("devicePublicKey") != Value(key)) {
    throw Refusal{401, "device_key_mismatch", "The body's devicePublicKey is not the signing key."};
  }
}

bool isDeviceId(const std::string& text) {
  static const std::regex kDeviceId("[A-Za-z0-9._:-]{8,128}");
  return std::regex_match(text, kDeviceId);
}

// Runs the cheap header, form and clock checks before the Ed25519 check, and records the nonce
// last. It changes seen_ without a lock, so calls on one checker must not overlap.
std::string SignatureChecker::verify(const ServerRequest& request, std::int64_t now) {
  const auto publicKey = singleHeader(request, "x-pellidor-public-key");
  const auto timestamp = singleHeader(request, "x-pellidor-timestamp");
  const auto nonce = singleHeader(request, "x-pellidor-nonce");
  const auto signature = singleHeader(request, "x-pellidor-signature");
  if (!publicKey || !timestamp || !nonce || !signature) {
    throw Refusal{401, "signature_missing", "The request must carry each device signature header once."};
  }
  static const std::regex kTimestamp("[0-9]{13}");
  static const std::regex kNonce("[A-Za-z0-9_-]{22}");
  static const std::regex kSignature("[A-Za-z0-9_-]{86}");
  // The fixed 13 digits also keep std::stoll below from throwing or overflowing.
  if (!session::DeviceIdentity::isValidPublicKey(*publicKey) || !std::regex_match(*timestamp, kTimestamp) ||
      !std::regex_match(*nonce, kNonce) || !std::regex_match(*signature, kSignature)) {
    throw Refusal{401, "signature_malformed", "A device signature header is malformed."};
  }
  const std::int64_t signedAt = std::stoll(*timestamp);
  // Both ends are inclusive: with now at 1700000300000, timestamps from 1700000000000 to
  // 1700000600000 pass.
  if (signedAt < now - kWindowMs || signedAt > now + kWindowMs) {
    throw Refusal{401, "device_signature_expired", "The device signature timestamp is outside the accepted window."};
  }
  const std::string path = request.target.substr(0, request.target.find('?'));
  const std::string text = session::httpSigningText(request.method, path, signedAt, *nonce, *publicKey, request.body);
  const auto keyBytes = base64UrlDecode(*publicKey);
  const auto signatureBytes = base64UrlDecode(*signature);
  if (!keyBytes || !signatureBytes ||
      !platform::ed25519Verify(*keyBytes, platform::bytesOf(text), *signatureBytes)) {
    throw Refusal{401, "device_signature_invalid", "The device signature does not verify."};
  }
  // Drops only timestamps older than the window. One exactly at its edge would still pass the
  // clock check, so its nonces must stay.
  seen_.erase(seen_.begin(), seen_.lower_bound(now - kWindowMs));
  // Only a verified request gets here, so a forged one cannot use up a nonce. The colon occurs in
  // neither part, which keeps each key and nonce pair distinct.
  if (!seen_[signedAt].insert(*publicKey + ":" + *nonce).second) {
    throw Refusal{401, "request_replayed", "The device signature nonce was already used."};
  }
  return *publicKey;
}

}  // namespace orvane::devserver
