/*
 * Creates and checks the pieces of computer enrollment: random tokens, key fingerprints, the
 * server origin, the snapshot read from a server answer and the invitation link. Codes, public
 * keys and fingerprints all pass the same validEnrollmentToken check. Bad local input gives a
 * FormatException, while a bad server answer gives an AccountApiException. An invitation checks
 * its parts on construction, so uri can join them without checking again.
 */
#include "account_api/device_enrollment.h"

#include <algorithm>

#include "account/account_request_signer.h"
#include "account/uri_parts.h"
#include "account_api/account_api_exception.h"
#include "account_api/account_api_json.h"
#include "core/base64.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/percent_encoding.h"
#include "platform/crypto.h"

namespace orvane::account_api {

namespace {

// Checks the 8-4-4-4-12 layout only: dashes at 8, 13, 18 and 23, and hex digits elsewhere. Version
// and variant digits are not examined.
bool isUuidIgnoringCase(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

constexpr DeviceEnrollmentStatus kEnrollmentStatuses[] = {
    DeviceEnrollmentStatus::pending, DeviceEnrollmentStatus::approved, DeviceEnrollmentStatus::cancelled,
    DeviceEnrollmentStatus::consumed};

}  // namespace

bool validEnrollmentToken(std::string_view text) { return account::isTokenForm(text); }

std::string newDeviceEnrollmentToken() { return base64UrlEncode(platform::secureRandomBytes(32)); }

// Hashes the characters of the encoded key, not the bytes they decode to, so both sides must hash
// the same text. A malformed key gives a failed future and not a direct throw.
Future<std::string> deviceEnrollmentFingerprint(std::string publicKey) {
  if (!validEnrollmentToken(publicKey)) {
    return makeFailedFuture<std::string>(std::make_exception_ptr(FormatException("Invalid installed device public key")));
  }
  return makeReadyFuture(base64UrlEncode(platform::sha256(platform::bytesOf(publicKey))));
}

std::string requireEnrollmentOrigin(std::string_view text) {
  const auto uri = account::parseUri(text);
  if (!uri || uri->scheme != "https" || !uri->hasAuthority || uri->host.empty() || uri->hasUserInfo ||
      !uri->path.empty() || uri->query || uri->hasFragment) {
    throw FormatException("Computer enrollment requires an exact HTTPS origin");
  }
  return uri->originText();
}

std::string_view wireText(DeviceEnrollmentStatus status) {
  switch (status) {
    case DeviceEnrollmentStatus::pending: return "pending";
    case DeviceEnrollmentStatus::approved: return "approved";
    case DeviceEnrollmentStatus::cancelled: return "cancelled";
    case DeviceEnrollmentStatus::consumed: return "consumed";
  }
  return "pending";
}

// The caller says whether a code is due, and the key set must match: a code that is missing when
// due, or present when not, is a shape error.
DeviceEnrollmentSnapshot DeviceEnrollmentSnapshot::fromEnvelope(const ValueMap& answer, bool includesCode) {
  requireExactFields(answer, {"enrollment", "serverTimeMs"});
  const ValueMap& enrollment = apiObject(answer.get("enrollment"), "enrollment");
  if (includesCode) {
    requireExactFields(enrollment, {"enrollmentId", "publicKeyFingerprint", "displayName", "expiresAtMs", "status", "code"});
  } else {
    requireExactFields(enrollment, {"enrollmentId", "publicKeyFingerprint", "displayName", "expiresAtMs", "status"});
  }
  DeviceEnrollmentSnapshot snapshot;
  try {
    snapshot.enrollmentId = requiredString(enrollment, "enrollmentId");
  } catch (const AccountApiException&) {
    throw invalidResponseField("enrollmentId");
  }
  if (!isUuidIgnoringCase(snapshot.enrollmentId)) throw invalidResponseField("enrollmentId");
  snapshot.displayName = requiredString(enrollment, "displayName");
  // Counts UTF-16 units, so a character outside the basic plane counts as two: 40 such emoji pass
  // and 41 do not.
  if (utf16Length(snapshot.displayName) > 80) throw invalidResponseField("displayName");
  snapshot.publicKeyFingerprint = requiredString(enrollment, "publicKeyFingerprint");
  if (includesCode) snapshot.code = requiredString(enrollment, "code");
  // Fingerprint and code share one error name, so the message does not tell which of them failed.
  if (!validEnrollmentToken(snapshot.publicKeyFingerprint) || (snapshot.code && !validEnrollmentToken(*snapshot.code))) {
    throw invalidResponseField("enrollment proof");
  }
  const std::string* status = enrollment.get("status").ifString();
  const auto found = std::find_if(std::begin(kEnrollmentStatuses), std::end(kEnrollmentStatuses),
                                  [status](DeviceEnrollmentStatus s) { return status && wireText(s) == *status; });
  if (found == std::end(kEnrollmentStatuses)) throw invalidResponseField("status");
  snapshot.status = *found;
  snapshot.expiresAtMs = requiredTimestamp(enrollment, "expiresAtMs");
  snapshot.serverTimeMs = requiredTimestamp(answer, "serverTimeMs");
  return snapshot;
}

DeviceEnrollmentInvitation::DeviceEnrollmentInvitation(std::string_view server, std::string code,
                                                       std::string fingerprint)
    : server_(requireEnrollmentOrigin(server)), code_(std::move(code)), fingerprint_(std::move(fingerprint)) {
  // Checks the members, since the parameters have been moved from by now. The origin was already
  // checked in the initializer list, so a bad server is reported before a bad code.
  if (!validEnrollmentToken(code_) || !validEnrollmentToken(fingerprint_)) {
    throw FormatException("Invalid computer invitation proof");
  }
}

std::string DeviceEnrollmentInvitation::uri() const {
  return "orvane://add-mac?v=1&server=" + encodeQueryComponent(server_) + "&code=" + encodeQueryComponent(code_) +
         "&fingerprint=" + encodeQueryComponent(fingerprint_);
}

std::string encodeQueryComponent(std::string_view text) {
  // A space becomes '+', which is read back as a space only in form-style queries, so this does
  // not suit path segments.
  return percentEncode(text, "-_.!~*'()", SpaceEncoding::plus);
}

}  // namespace orvane::account_api
