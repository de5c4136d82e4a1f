// A window or display the host can share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"
#include "protocol/remote_rect.h"

namespace orvane::protocol {

enum class RemoteSourceKind {
  window,
  display,
};

std::string_view toWire(RemoteSourceKind kind);

// Exactly "window" or "display"; otherwise ProtocolFormatException
// "Unsupported source kind" with the value as source.
RemoteSourceKind remoteSourceKindFromWire(const Value& value);

class RemoteSource {
 public:
  // The members of a source; optional texts may be empty, only none means
  // absent.
  struct Fields {
    // By convention "window:" or "display:" and the native number.
    std::string id{};
    RemoteSourceKind kind = RemoteSourceKind::window;
    std::string name{};
    std::optional<std::string> appName{};
    std::optional<std::string> bundleId{};
    std::optional<std::string> windowTitle{};
    std::optional<std::string> displayId{};
    RemoteRect frame{0, 0, 0, 0};
    // Changes whenever the native side sees the geometry change.
    std::int64_t geometryVersion = 0;
    // Backing pixels per point.
    double scaleFactor = 1;

    friend bool operator==(const Fields&, const Fields&) = default;
  };

  // Builds a source as given; nothing is checked.
  explicit RemoteSource(Fields fields);

  // Strict reader; every text is bounded in characters and UTF-8 bytes.
  // Unknown keys are ignored. Throws ProtocolFormatException.
  static RemoteSource fromJson(const ValueMap& json);

  // "id", "kind", "name", the optional texts that are set, "frame",
  // "geometryVersion", "scaleFactor".
  ValueMap toJson() const;

  const std::string& id() const { return fields_.id; }
  RemoteSourceKind kind() const { return fields_.kind; }
  const std::string& name() const { return fields_.name; }
  const std::optional<std::string>& appName() const { return fields_.appName; }
  const std::optional<std::string>& bundleId() const { return fields_.bundleId; }
  const std::optional<std::string>& windowTitle() const { return fields_.windowTitle; }
  const std::optional<std::string>& displayId() const { return fields_.displayId; }
  const RemoteRect& frame() const { return fields_.frame; }
  std::int64_t geometryVersion() const { return fields_.geometryVersion; }
  double scaleFactor() const { return fields_.scaleFactor; }
  const Fields& fields() const { return fields_; }

  // Every field equal, doubles compared numerically.
  friend bool operator==(const RemoteSource&, const RemoteSource&) = default;

  // Combines all fields in declaration order; consistent with ==.
  std::size_t hash() const;

 private:
  Fields fields_;
};

}  // namespace orvane::protocol

template <>
struct std::hash<orvane::protocol::RemoteSource> {
  std::size_t operator()(const orvane::protocol::RemoteSource& source) const {
    return source.hash();
  }
};
