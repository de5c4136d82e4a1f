/*
 * Turns window and display numbers into source ids and back, pairs windows from two lists, vets
 * process owners and stamps frames with versions. Pairing runs in layers: frames are compared
 * value by value, a one-way search settles ties by title, and the mutual match repeats that search
 * in the other direction. Input that fails a check gives an empty optional or false. The only
 * state kept between calls is the seed inside GeometryVersions, so a version is comparable only
 * with others made from the same seed.
 */
#include "native/host_bridge/sources/source_identity.h"

#include <charconv>
#include <cmath>
#include <random>

#include "native/host_bridge/bridge/arguments.h"

namespace orvane::native {

std::string windowSourceId(std::uint32_t number) { return std::string(kWindowPrefix) + std::to_string(number); }
std::string displaySourceId(std::uint32_t number) { return std::string(kDisplayPrefix) + std::to_string(number); }

namespace {

// Accepts digits alone and refuses signs, spaces and values above 4294967295, which from_chars
// reports as out of range. Leading zeros pass, so "07" reads as 7.
std::optional<std::uint32_t> readDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint32_t> sourceNumber(std::string_view id) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= id.size()) {
    std::size_t colon = id.find(':', start);
    std::string_view part = id.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // For "window:" the last non-empty part is "window" itself, which readDecimal then refuses.
    if (!part.empty()) last = part;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return readDecimal(last);
}

bool isCanonicalSourceId(std::string_view id) {
  std::size_t colon = id.find(':');
  if (colon == std::string_view::npos || id.find(':', colon + 1) != std::string_view::npos) return false;
  std::string_view prefix = id.substr(0, colon);
  if (prefix != "window" && prefix != "display") return false;
  auto number = readDecimal(id.substr(colon + 1));
  if (!number || *number == 0) return false;
  // Printing the number again exposes padding: "07" reads as 7 and prints as "7", which differs.
  return id.substr(colon + 1) == std::to_string(*number);
}

bool framesMatch(const Rect& a, const Rect& b) {
  for (double v : {a.x, a.y, a.width, a.height, b.x, b.y, b.width, b.height}) {
    if (!std::isfinite(v)) return false;
  }
  if (!(a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0)) return false;
  // Each value has its own tolerance, so right edges can be 4 points apart. Matching does not
  // chain: x values 0 and 2 match, 2 and 4 match, but 0 and 4 do not.
  return std::fabs(a.x - b.x) <= 2.0 && std::fabs(a.y - b.y) <= 2.0 && std::fabs(a.width - b.width) <= 2.0 &&
         std::fabs(a.height - b.height) <= 2.0;
}

std::optional<std::size_t> uniqueIdentityMatch(const WindowIdentity& identity,
                                               const std::vector<WindowIdentity>& candidates) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].processId == identity.processId && framesMatch(identity.frame, candidates[i].frame)) {
      found.push_back(i);
    }
  }
  // A sole match by process and frame is taken whatever its title; titles only settle ties.
  if (found.size() == 1) return found.front();
  if (found.empty()) return std::nullopt;
  if (!identity.title) return std::nullopt;
  std::string title = trimmed(*identity.title);
  if (title.empty()) return std::nullopt;
  std::optional<std::size_t> kept;
  int count = 0;
  for (std::size_t i : found) {
    if (candidates[i].title && trimmed(*candidates[i].title) == title) {
      kept = i;
      ++count;
    }
  }
  // With two equal titles kept holds the later index, so the count decides whether it may be used.
  return count == 1 ? kept : std::nullopt;
}

std::optional<std::size_t> mutualIdentityMatch(std::size_t index, const std::vector<WindowIdentity>& left,
                                               const std::vector<WindowIdentity>& right) {
  if (index >= left.size()) return std::nullopt;
  auto r = uniqueIdentityMatch(left[index], right);
  if (!r) return std::nullopt;
  // Twins in left can both pick the same right window; searching back from it finds both and,
  // without a deciding title, yields none.
  auto l = uniqueIdentityMatch(right[*r], left);
  if (!l || *l != index) return std::nullopt;
  return r;
}

bool isUsableOwnerIdentity(std::int64_t processId, std::string_view bundleId, std::int64_t startedAt) {
  return processId > 0 && processId <= 2147483647 && startedAt > 0 && !bundleId.empty() &&
         trimmed(bundleId) == bundleId && bundleId.find('\0') == std::string_view::npos && bundleId.size() <= 512;
}

std::optional<SourceOwnerIdentity> ownerIdentity(Desktop& desktop, std::int32_t processId) {
  auto app = desktop.runningApplication(processId);
  if (!app || app->terminated) return std::nullopt;
  if (!app->bundleId || app->bundleId->empty() || !app->startedAtMs) return std::nullopt;
  if (!isUsableOwnerIdentity(processId, *app->bundleId, *app->startedAtMs)) return std::nullopt;
  return SourceOwnerIdentity{processId, *app->bundleId, *app->startedAtMs};
}

GeometryVersions::GeometryVersions(std::uint64_t seed) : seed_(seed) {}

namespace {

constexpr std::uint64_t kPrime = 0x100000001b3ULL;

std::uint64_t keyedHash(std::uint64_t seed, std::string_view text) {
  // FNV-1a over the key and the text, finished with a 64-bit mixer so that
  // the key spreads over every bit.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (int i = 0; i < 8; ++i) h = (h ^ ((seed >> (8 * i)) & 0xff)) * kPrime;
  // Reading bytes as unsigned char stops those above 0x7f from being sign-extended into the upper
  // bits of the hash.
  for (unsigned char c : text) h = (h ^ c) * kPrime;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

std::optional<std::int64_t> halfPoints(double v) {
  double d = std::round(2 * v);
  // The bounds are plus and minus 2^63. The upper one is excluded because it does not fit in a
  // signed 64-bit integer, and converting such a double would be undefined.
  if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

}  // namespace

std::optional<std::int64_t> GeometryVersions::of(std::string_view sourceId, const Rect& frame) const {
  Rect standard = frame;
  // A negative size is flipped first, so x 110 with width -10 and x 100 with width 10 get the same
  // version.
  if (standard.width < 0) {
    standard.x += standard.width;
    standard.width = -standard.width;
  }
  if (standard.height < 0) {
    standard.y += standard.height;
    standard.height = -standard.height;
  }
  auto X = halfPoints(standard.x);
  auto Y = halfPoints(standard.y);
  auto W = halfPoints(standard.width);
  auto H = halfPoints(standard.height);
  if (!X || !Y || !W || !H) return std::nullopt;
  std::uint64_t s = 0x14650fb0739d0383ULL;
  for (std::uint64_t value : {keyedHash(seed_, sourceId), static_cast<std::uint64_t>(*X),
                              static_cast<std::uint64_t>(*Y), static_cast<std::uint64_t>(*W),
                              static_cast<std::uint64_t>(*H)}) {
    for (int i = 0; i < 8; ++i) s = (s ^ ((value >> (8 * i)) & 0xff)) * kPrime;
  }
  return static_cast<std::int64_t>(s & 0x7fffffffffffffffULL);
}

std::uint64_t randomSeed() {
  std::random_device device;
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace orvane::native
