/*
 * Reads, writes and hashes a shareable source whose data sits in one Fields struct. fromJson fills
 * the struct key by key, throwing on a bad value, and builds the source only when all checks have
 * passed. toJson writes the same keys back, leaving out unset texts. hash feeds every field to
 * HashCombiner, whose handling of zero keeps it in step with ==.
 */
#include "protocol/remote_source.h"

#include <utility>

#include "core/errors.h"
#include "protocol/field_readers.h"
#include "protocol/text_bounds.h"
#include "protocol/wire_enum.h"

namespace orvane::protocol {
namespace {

constexpr WireNames<RemoteSourceKind, 2> kKindNames{{
    {RemoteSourceKind::window, "window"},
    {RemoteSourceKind::display, "display"},
}};

constexpr std::size_t kMaxIdSize = 512;
constexpr std::size_t kMaxNameSize = 4096;
constexpr std::size_t kMaxAppNameSize = 1024;
constexpr std::size_t kMaxBundleIdSize = 512;
constexpr std::size_t kMaxWindowTitleSize = 3072;
constexpr std::size_t kMaxDisplayIdSize = 512;

// An empty text is still written; only none leaves the key out, so the difference survives in the
// JSON.
void appendOptional(ValueMap& json, std::string_view key, const std::optional<std::string>& text) {
  if (text) {
    json.append(std::string(key), Value(*text));
  }
}

// Overloads choose the treatment: double and optional text have their own, and other types go to
// the template with std::hash.
class HashCombiner {
 public:
  template <typename T>
  void add(const T& value) {
    mix(std::hash<T>{}(value));
  }
  void add(double value) {
    // 0.0 and -0.0 are equal, so they must hash alike.
    mix(std::hash<double>{}(value == 0 ? 0.0 : value));
  }
  void add(const std::optional<std::string>& text) {
    // The presence flag is mixed in first, so none adds one step and an empty string two, which
    // keeps their sequences apart.
    add(text.has_value());
    if (text) {
      add(*text);
    }
  }
  std::size_t result() const { return seed_; }

 private:
  void mix(std::size_t hash) {
    // The shifted old seed takes part in each step, so the order of the add calls affects the
    // result.
    seed_ ^= hash + 0x9e3779b97f4a7c15ULL + (seed_ << 6) + (seed_ >> 2);
  }
  std::size_t seed_ = 0;
};

}  // namespace

std::string_view toWire(RemoteSourceKind kind) { return wireNameOf(kKindNames, kind); }

RemoteSourceKind remoteSourceKindFromWire(const Value& value) {
  if (auto kind = enumFromWire(kKindNames, value)) {
    return *kind;
  }
  throw ProtocolFormatException("Unsupported source kind", value);
}

RemoteSource::RemoteSource(Fields fields) : fields_(std::move(fields)) {}

RemoteSource RemoteSource::fromJson(const ValueMap& json) {
  Fields fields;
  fields.id = requiredBoundedString(json, "id", kMaxIdSize);
  fields.name = requiredBoundedString(json, "name", kMaxNameSize);
  fields.geometryVersion = requiredInt(json, "geometryVersion");
  fields.scaleFactor = requiredDouble(json, "scaleFactor");
  // Both numbers are read before either range is checked: with geometryVersion -1 and no
  // scaleFactor, the scaleFactor error is thrown.
  if (fields.geometryVersion < 0) {
    throw ProtocolFormatException("geometryVersion cannot be negative");
  }
  // The negated form also refuses NaN, for which the comparison is false.
  if (!(fields.scaleFactor > 0)) {
    throw ProtocolFormatException("scaleFactor must be positive");
  }
  fields.kind = remoteSourceKindFromWire(json.get("kind"));
  fields.appName = optionalBoundedString(json, "appName", kMaxAppNameSize);
  fields.bundleId = optionalBoundedString(json, "bundleId", kMaxBundleIdSize);
  fields.windowTitle = optionalBoundedString(json, "windowTitle", kMaxWindowTitleSize);
  fields.displayId = optionalBoundedString(json, "displayId", kMaxDisplayIdSize);
  fields.frame = RemoteRect::fromJson(stringMap(json.get("frame"), "frame"));
  if (!fields.frame.isValid()) {
    throw ProtocolFormatException("Source frame must have positive dimensions");
  }
  return RemoteSource(std::move(fields));
}

ValueMap RemoteSource::toJson() const {
  ValueMap json;
  // Ten is the full count: six required keys and four optional texts.
  json.reserve(10);
  json.append("id", Value(fields_.id));
  json.append("kind", Value(toWire(fields_.kind)));
  json.append("name", Value(fields_.name));
  appendOptional(json, "appName", fields_.appName);
  appendOptional(json, "bundleId", fields_.bundleId);
  appendOptional(json, "windowTitle", fields_.windowTitle);
  appendOptional(json, "displayId", fields_.displayId);
  json.append("frame", Value(fields_.frame.toJson()));
  json.append("geometryVersion", Value(fields_.geometryVersion));
  json.append("scaleFactor", Value(fields_.scaleFactor));
  return json;
}

// Equal sources must give equal hashes, so a field may be added here only if == compares it too.
std::size_t RemoteSource::hash() const {
  HashCombiner combiner;
  combiner.add(fields_.id);
  combiner.add(fields_.kind);
  combiner.add(fields_.name);
  combiner.add(fields_.appName);
  combiner.add(fields_.bundleId);
  combiner.add(fields_.windowTitle);
  combiner.add(fields_.displayId);
  combiner.add(fields_.frame.left());
  combiner.add(fields_.frame.top());
  combiner.add(fields_.frame.width());
  combiner.add(fields_.frame.height());
  combiner.add(fields_.geometryVersion);
  combiner.add(fields_.scaleFactor);
  return combiner.result();
}

}  // namespace orvane::protocol
