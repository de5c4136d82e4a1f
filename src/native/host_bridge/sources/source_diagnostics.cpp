/*
 * Builds JSON records about how a source was selected and returns each one to the caller the first
 * time it occurs. A source id appears only as a shortened keyed hash, and flags and counters pass
 * only if their names are listed; event, stage and reason are taken as given. The result is empty
 * when recording is off, the record is too long or repeated, or the limit is reached.
 */
#include "native/host_bridge/sources/source_diagnostics.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>

#include "core/json.h"
#include "core/value.h"
#include "native/host_bridge/sources/source_identity.h"

namespace orvane::native {
namespace {

// Counts distinct records over the object's lifetime. None are removed, so after the 48th every
// call returns empty.
constexpr std::size_t kMaxRecords = 48;
constexpr std::size_t kMaxRecordBytes = 2048;

// A name missing here is dropped silently, so a new flag must be added to this list to show up. No
// listed name equals event, sourceToken, stage or reason, so none can overwrite those.
const std::set<std::string>& allowedFlags() {
  static const std::set<std::string> names = {
      "firstOnScreen", "firstMinimizedKnown", "firstMinimized", "firstAXMatched", "cgInitialOnScreenKey",
      "cgInitialOnScreen", "cgFinalOnScreenKey", "cgFinalOnScreen", "ownerMatched", "axTrusted", "axMatched",
      "axMinimizedKnown", "axMinimized", "scOnScreen", "firstOwnerKnown", "firstSCBundlePresent",
      "firstSCBundleMatchesOwner"};
  return names;
}

const std::set<std::string>& allowedCounters() {
  static const std::set<std::string> names = {"windowCount",        "onScreenWindowCount", "axReadStatus",
                                              "axWindowCount",      "axCandidateCount",    "quartzOwnerWindowCount",
                                              "cgMatchCount",       "unanchoredWindowCount"};
  return names;
}

}  // namespace

SourceSelectionDiagnostics::SourceSelectionDiagnostics(bool enabled, std::string salt)
    : enabled_(enabled), salt_(std::move(salt)) {}

std::optional<std::string> SourceSelectionDiagnostics::record(const std::string& event,
                                                              const std::optional<std::string>& sourceId,
                                                              const Flags& flags, const Counters& counters,
                                                              const std::optional<std::string>& stage,
                                                              const std::optional<std::string>& reason) {
  if (!enabled_) return std::nullopt;
  // One lock covers the count and the insert, so parallel calls cannot exceed the limit or both
  // return the same text.
  std::lock_guard lock(mutex_);
  if (records_.size() >= kMaxRecords) return std::nullopt;
  // Sorted keys: collect in a sorted map first.
  std::map<std::string, Value> entries;
  entries["event"] = Value(event);
  // An id that is not canonical is left out, and the record is still made.
  if (sourceId && isCanonicalSourceId(*sourceId)) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), salt_.data(), static_cast<int>(salt_.size()),
         reinterpret_cast<const unsigned char*>(sourceId->data()), sourceId->size(), digest, &length);
    char hex[17];
    // Eight bytes give 16 digits. Each write ends in a null that the next one overwrites; the last
    // lands in hex[16].
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    entries["sourceToken"] = Value(std::string(hex, 16));
  }
  for (const auto& [name, value] : flags) {
    if (allowedFlags().count(name) != 0) entries[name] = Value(value);
  }
  for (const auto& [name, value] : counters) {
    if (allowedCounters().count(name) != 0) {
      // 40000 becomes 32767, and so does 50000, so records differing only in that count as
      // repeats.
      entries[name] = Value(static_cast<long long>(std::clamp<std::int64_t>(value, -32768, 32767)));
    }
  }
  if (stage) entries["stage"] = Value(*stage);
  if (reason) entries["reason"] = Value(*reason);
  ValueMap map;
  for (auto& [key, value] : entries) map.append(key, std::move(value));
  std::string text = toJson(Value(std::move(map)));
  // Checked before the insert, so an overlong record takes up none of the 48 places.
  if (text.size() > kMaxRecordBytes) return std::nullopt;
  if (!records_.insert(text).second) return std::nullopt;
  return text;
}

std::string SourceSelectionDiagnostics::newSalt() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::uint64_t a = randomSeed();
    std::uint64_t b = randomSeed();
    for (int i = 0; i < 8; ++i) {
      bytes[i] = static_cast<unsigned char>(a >> (8 * i));
      bytes[8 + i] = static_cast<unsigned char>(b >> (8 * i));
    }
  }
  // Sets the version and variant bits of a random UUID: 0xff becomes 0x4f here and 0xbf in byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  // 32 digits, 4 hyphens and the closing null.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return std::string(text, 36);
}

}  // namespace orvane::native
