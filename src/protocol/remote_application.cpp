/*
 * Reads and writes one application entry and parses the list of them, throwing at the first broken
 * rule. parseRemoteApplications checks the list's shape and size, then hands each object to
 * fromJson, which bounds its texts, and compares the resulting bundle id with those already
 * accepted. A failure at any item discards the whole list; no partial result is returned.
 */
#include "protocol/remote_application.h"

#include <algorithm>
#include <utility>

#include "core/errors.h"
#include "protocol/field_readers.h"
#include "protocol/text_bounds.h"

namespace orvane::protocol {
namespace {

constexpr std::size_t kMaxTextSize = 512;
constexpr std::size_t kMaxApplications = 256;

// Blank text fails in requiredString before the size is looked at. The size error names only the
// key and does not carry the long text as its source.
std::string boundedString(const ValueMap& json, std::string_view key) {
  std::string text = requiredString(json, key);
  if (!fitsTextBound(text, kMaxTextSize)) {
    throw ProtocolFormatException(std::string(key) + " exceeds the maximum UTF-8 size");
  }
  return text;
}

}  // namespace

RemoteApplication::RemoteApplication(std::string bundleId, std::string name, bool isRunning)
    : bundleId_(std::move(bundleId)), name_(std::move(name)), isRunning_(isRunning) {}

RemoteApplication RemoteApplication::fromJson(const ValueMap& json) {
  // Locals fix the reading order, and so which error comes first; constructor arguments could be
  // evaluated in any order.
  std::string bundleId = boundedString(json, "bundleId");
  std::string name = boundedString(json, "name");
  const bool isRunning = requiredBool(json, "isRunning");
  return RemoteApplication(std::move(bundleId), std::move(name), isRunning);
}

ValueMap RemoteApplication::toJson() const {
  ValueMap json;
  json.reserve(3);
  json.append("bundleId", Value(bundleId_));
  json.append("name", Value(name_));
  json.append("isRunning", Value(isRunning_));
  return json;
}

std::vector<RemoteApplication> parseRemoteApplications(const Value& value) {
  const ValueList* items = value.ifList();
  if (items == nullptr) {
    throw ProtocolFormatException("applications must be an array", value);
  }
  // Counting first keeps the pairwise search below bounded: 256 entries need at most 256 * 255 / 2
  // = 32640 comparisons.
  if (items->size() > kMaxApplications) {
    throw ProtocolFormatException("applications exceeds the maximum item count",
                                  Value(static_cast<std::int64_t>(items->size())));
  }
  std::vector<RemoteApplication> applications;
  applications.reserve(items->size());
  for (const Value& item : *items) {
    const ValueMap* map = item.ifMap();
    if (map == nullptr) {
      throw ProtocolFormatException("application must be an object", item);
    }
    RemoteApplication application = RemoteApplication::fromJson(*map);
    // Only bundleId decides; the same id under another name is still a duplicate.
    const bool seen = std::any_of(applications.begin(), applications.end(),
                                  [&](const RemoteApplication& earlier) {
                                    return earlier.bundleId() == application.bundleId();
                                  });
    if (seen) {
      throw ProtocolFormatException("applications contains a duplicate bundleId",
                                    Value(application.bundleId()));
    }
    applications.push_back(std::move(application));
  }
  return applications;
}

}  // namespace orvane::protocol
