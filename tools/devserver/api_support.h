// What every API of the devserver shares: refusals that name why, JSON
// answers, strict request bodies, bearer tokens, fresh tokens and ids, and
// the check of a device-signed request.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "https_server.h"

namespace orvane::devserver {

// A refused request: the HTTP status and the body {"error": text, "code": code}.
struct Refusal {
  int status;
  std::string code;
  std::string error;
};

ServerAnswer jsonAnswer(int status, const ValueMap& body);
ServerAnswer refusalAnswer(const Refusal& refusal);

// Members of a stored record: the text or integer, or "" and 0 when absent.
std::string textOf(const ValueMap& record, std::string_view key);
std::int64_t intOf(const ValueMap& record, std::string_view key);
// A time in milliseconds as a JSON value.
Value ms(std::int64_t value);

// Milliseconds since the Unix epoch, from the system clock.
std::int64_t nowMs();
// 32 random bytes in unpadded base64url (43 characters).
std::string newToken();
// A random version 4 UUID in lower case.
std::string newUuid();
// The SHA-256 of a secret in unpadded base64url: secrets are stored only so.
std::string secretDigest(std::string_view secret);

// The path of a target split at "/" with each segment percent-decoded; the
// query's name=value pairs (the last of a repeated name wins).
struct Route {
  std::vector<std::string> segments;
  std::map<std::string, std::string> query;
  static Route of(const std::string& target);
  bool is(std::initializer_list<std::string_view> pattern) const;  // "*" matches any one segment
};

// The request's JSON object; Refusal 400 "invalid_json" for anything else.
ValueMap jsonBody(const ServerRequest& request);
// The single value of a header, or none when absent or repeated.
std::optional<std::string> singleHeader(const ServerRequest& request, std::string_view name);
// The token of "authorization: Bearer <token>"; none without the header,
// Refusal 401 "bearer_malformed" for another form.
std::optional<std::string> bearerToken(const ServerRequest& request);

// Required members of a body, each a Refusal 400 naming the member.
const std::string& requireText(const ValueMap& body, std::string_view key, std::size_t maxBytes = 1024);
std::optional<std::string> optionalText(const ValueMap& body, std::string_view key, std::size_t maxBytes = 1024);
bool requireBool(const ValueMap& body, std::string_view key);
// Refusal 400 "unexpected_field" naming the first member outside the set.
void allowOnly(const ValueMap& body, std::initializer_list<std::string_view> keys);
// A signed body must carry the signer's own key as "devicePublicKey";
// Refusal 401 "device_key_mismatch" otherwise.
void requireOwnKey(const ValueMap& body, const std::string& key);
// Whether the text has the form of a device id.
bool isDeviceId(const std::string& text);

// Checks device signatures: the four headers, the clock window, nonce reuse
// and the Ed25519 signature over method, path, timestamp, nonce, key and
// body. Keeps the nonces it has seen for as long as their timestamps are
// acceptable.
class SignatureChecker {
 public:
  static constexpr std::int64_t kWindowMs = 5 * 60 * 1000;

  // The signer's public key; Refusal 401 with "signature_missing",
  // "signature_malformed", "device_signature_expired", "request_replayed" or
  // "device_signature_invalid".
  std::string verify(const ServerRequest& request, std::int64_t now);

 private:
  std::map<std::int64_t, std::set<std::string>> seen_;  // by timestamp: key + nonce
};

}  // namespace orvane::devserver
