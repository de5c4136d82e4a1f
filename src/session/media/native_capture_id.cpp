/*
 * Turns a source's kind and prefixed id into the bare decimal string of its number, or nullopt.
 * The two kind-specific readers check the kind first and then share numberAfter, which checks
 * prefix, length, digits and range. nativeCaptureIdOf chooses between them by kind.
 */
#include "session/media/native_capture_id.h"

#include <cstdint>
#include <string_view>

namespace orvane::session {
namespace {

constexpr std::uint64_t kMaxNativeId = 4'294'967'295ULL;
// More digits than the largest id has can only be out of range.
constexpr std::size_t kMaxDigits = 10;

std::optional<std::string> numberAfter(const std::string& id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = std::string_view(id).substr(prefix.size());
  // The length check keeps the sum below from overflowing: ten digits reach at most 9,999,999,999,
  // which 64 bits hold easily. Refusing a leading zero leaves one spelling per number, so "01"
  // fails.
  if (digits.empty() || digits.size() > kMaxDigits || digits.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value < 1 || value > kMaxNativeId) return std::nullopt;
  return std::string(digits);
}

}  // namespace

std::optional<std::string> macOSNativeWindowCaptureId(const protocol::RemoteSource& source) {
  if (source.kind() != protocol::RemoteSourceKind::window) return std::nullopt;
  return numberAfter(source.id(), "window:");
}

std::optional<std::string> macOSNativeDisplayCaptureId(const protocol::RemoteSource& source) {
  if (source.kind() != protocol::RemoteSourceKind::display) return std::nullopt;
  return numberAfter(source.id(), "display:");
}

std::optional<std::string> nativeCaptureIdOf(const protocol::RemoteSource& source) {
  return source.kind() == protocol::RemoteSourceKind::window ? macOSNativeWindowCaptureId(source)
                                                             : macOSNativeDisplayCaptureId(source);
}

}  // namespace orvane::session
