// Source ids, the matching of window-list windows to accessibility windows,
// owner identities and geometry versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/host_bridge/desktop/desktop.h"
#include "native/host_bridge/desktop/geometry.h"

namespace orvane::native {

inline constexpr std::string_view kWindowPrefix = "window:";
inline constexpr std::string_view kDisplayPrefix = "display:";

std::string windowSourceId(std::uint32_t number);
std::string displaySourceId(std::uint32_t number);

// The number of an id: the last non-empty part after splitting at ":",
// read as a decimal unsigned 32-bit number. The prefix is not examined.
std::optional<std::uint32_t> sourceNumber(std::string_view id);

// Exactly "window:" or "display:" and a non-zero number in standard form.
bool isCanonicalSourceId(std::string_view id);

struct WindowIdentity {
  std::int32_t processId = 0;
  std::optional<std::string> title;
  Rect frame;
  friend bool operator==(const WindowIdentity&, const WindowIdentity&) = default;
};

// Finite, positive frames within 2 points of each other in every value.
bool framesMatch(const Rect& a, const Rect& b);
std::optional<std::size_t> uniqueIdentityMatch(const WindowIdentity& identity,
                                               const std::vector<WindowIdentity>& candidates);
// The right-hand match of left[index], only when that match matches back.
std::optional<std::size_t> mutualIdentityMatch(std::size_t index, const std::vector<WindowIdentity>& left,
                                               const std::vector<WindowIdentity>& right);

struct SourceOwnerIdentity {
  std::int32_t processId = 0;
  std::string bundleId;
  std::int64_t startedAt = 0;
  friend bool operator==(const SourceOwnerIdentity&, const SourceOwnerIdentity&) = default;
};

bool isUsableOwnerIdentity(std::int64_t processId, std::string_view bundleId, std::int64_t startedAt);
std::optional<SourceOwnerIdentity> ownerIdentity(Desktop& desktop, std::int32_t processId);

// A 64-bit stamp of an id and a frame in half points, never negative. The
// id's hash is keyed by seed, chosen at random once per run.
class GeometryVersions {
 public:
  explicit GeometryVersions(std::uint64_t seed);
  // nullopt when the doubled frame values are not finite or do not fit.
  std::optional<std::int64_t> of(std::string_view sourceId, const Rect& frame) const;

 private:
  std::uint64_t seed_;
};

std::uint64_t randomSeed();

}  // namespace orvane::native
