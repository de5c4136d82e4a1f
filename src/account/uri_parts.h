// The parts of an absolute URI as the account services check them: the
// scheme and host in lower case, the port, the path and query as written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::account {

struct UriParts {
  std::string scheme;  // lower case
  bool hasAuthority = false;
  bool hasUserInfo = false;
  std::string host;  // lower case; IPv6 literals without brackets
  bool ipv6 = false;
  std::optional<std::uint16_t> port;  // as written
  std::string path;                   // encoded, as written
  std::optional<std::string> query;   // encoded, without "?"
  bool hasFragment = false;

  // The port, or the scheme's default (80 for http, 443 for https).
  std::optional<std::uint16_t> effectivePort() const;
  // scheme "://" host, then ":" port unless it is the scheme's default.
  std::string originText() const;
  // Same scheme, host and effective port.
  bool sameOrigin(const UriParts& other) const;
  // The query's name/value pairs, percent-decoded; none when the query is
  // malformed.
  std::optional<std::vector<std::pair<std::string, std::string>>> queryParameters() const;
};

// None unless the text is an absolute URI (RFC 3986) with a valid port.
std::optional<UriParts> parseUri(std::string_view text);

// "localhost", "127.0.0.1" or "::1".
bool isExactLoopbackName(const UriParts& uri);

}  // namespace orvane::account
