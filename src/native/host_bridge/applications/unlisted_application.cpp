#include "native/host_bridge/applications/unlisted_application.h"

#include "core/text.h"
#include "native/host_bridge/bridge/arguments.h"

namespace orvane::native {
namespace {

// An owner identity's identifier holds at most this many bytes.
constexpr std::size_t kMaxIdBytes = 512;

std::optional<std::string> identifierFrom(std::string_view prefix, std::string_view value) {
  if (!isValidUtf8(value) || value.find('\0') != std::string_view::npos) return std::nullopt;
  value = trimUnicode(value);
  if (value.empty()) return std::nullopt;
  std::string whole = std::string(prefix) + std::string(value);
  // Cutting may leave white space at the end.
  return std::string(trimUnicode(truncatedToUtf8Bytes(whole, kMaxIdBytes)));
}

}  // namespace

std::optional<std::string> unlistedApplicationId(const std::optional<std::string>& wmClass,
                                                 const std::optional<std::string>& executable) {
  if (wmClass) {
    if (auto id = identifierFrom("wm-class/", *wmClass)) return id;
  }
  if (executable && executable->rfind('/', 0) == 0) return identifierFrom("executable:", *executable);
  return std::nullopt;
}

}  // namespace orvane::native
