/*
 * Decides whether a host name can be shown to people or has to give way to the fallback. The
 * candidate is trimmed, then a lower-case copy is matched against fixed names, suffixes and two
 * address shapes, so matching ignores case while the returned text keeps its own.
 */
#include "session/environment/device_display_name.h"

#include <algorithm>

#include "core/text.h"

namespace orvane::session {
namespace {

// Plain comparison does not depend on the locale and is defined for negative char values, unlike
// std::isdigit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Four dot-separated groups of one to three digits; the values do not matter.
bool looksLikeIpv4(std::string_view text) {
  int groups = 0;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('.', start);
    const auto group = text.substr(start, end == std::string_view::npos ? end : end - start);
    // The empty check rejects leading, trailing and doubled dots: "1..2.3" fails at its second
    // group.
    if (group.empty() || group.size() > 3 || !std::all_of(group.begin(), group.end(), isDigit)) {
      return false;
    }
    ++groups;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return groups == 4;
}

// The part before the first "%" holds ":" and only hexadecimal digits, ":"
// and "." (the text is already lower case).
bool looksLikeIpv6(std::string_view text) {
  const auto address = text.substr(0, text.find('%'));
  // The colon is required because a plain word such as "cafe" also consists of hexadecimal digits
  // only.
  return address.find(':') != std::string_view::npos &&
         std::all_of(address.begin(), address.end(), [](char c) {
           return isDigit(c) || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
         });
}

}  // namespace

std::string resolveDeviceDisplayName(const std::optional<std::string>& candidate,
                                     std::string_view fallback) {
  const std::string_view trimmed = candidate ? trimUnicode(*candidate) : std::string_view();
  if (trimmed.empty()) {
    return std::string(fallback);
  }
  const auto lower = asciiLower(trimmed);
  if (lower == "localhost" || lower == "localhost.localdomain" || lower == "ip6-localhost" ||
      lower == "unknown" || lower.ends_with(".local") || lower.ends_with(".localdomain") ||
      looksLikeIpv4(lower) || looksLikeIpv6(lower)) {
    return std::string(fallback);
  }
  return std::string(trimmed);
}

}  // namespace orvane::session
