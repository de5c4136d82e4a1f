// The strict text rules every URL of the web sign-in passes: the server
// origin, the authorization page and the callback. Nothing is normalised;
// a text that would need it is refused.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvane::shell {

// The parts of a URL text that passed the rules, as written.
struct WebUrl {
  std::string text;
  std::string scheme;
  std::string host;
  std::optional<int> port;
  std::string path;  // percent-encoded, as written
  std::optional<std::string> query;  // percent-encoded, without "?"
};

inline constexpr std::size_t kMaxWebUrlBytes = 2048;

// At most 2048 UTF-8 bytes, no "@", an absolute URL without user,
// password or fragment (a trailing "#" counts), port absent or 1..65535.
std::optional<WebUrl> validatedWebUrl(std::string_view text);

// The query's items when they are exactly the expected names, each once and
// each with a value written without percent escapes.
std::optional<std::map<std::string, std::string>> exactQueryItems(const WebUrl& url,
                                                                  const std::set<std::string>& names);

// 8-4-4-4-12 hexadecimal digits, letters of either case.
bool isUuidText(std::string_view text);

// 43 characters of the unpadded base64url alphabet.
bool isToken43(std::string_view text);

}  // namespace orvane::shell
