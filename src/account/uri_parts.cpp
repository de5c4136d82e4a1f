/*
 * Splits a URI with Boost.URL into owned strings and answers questions about its origin and query.
 * parseUri lowers the case of scheme and host once, and the comparisons rely on that by matching
 * bytes. The path and query stay percent-encoded until queryParameters decodes the pairs.
 */
#include "account/uri_parts.h"

#include <boost/url/parse.hpp>
#include <boost/url/decode_view.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/url_view.hpp>

#include <charconv>

#include "core/text.h"

namespace orvane::account {

namespace urls = boost::urls;

// Without a port, a scheme other than http or https has no answer, and two such URIs still compare
// equal in sameOrigin.
std::optional<std::uint16_t> UriParts::effectivePort() const {
  if (port) return port;
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return std::nullopt;
}

std::string UriParts::originText() const {
  // The brackets go back on here, or the colons of "::1" would run into the port. https with 443
  // loses its port, http with 443 keeps it.
  std::string text = scheme + "://" + (ipv6 ? "[" + host + "]" : host);
  const bool defaultPort = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  if (port && !defaultPort) text += ":" + std::to_string(*port);
  return text;
}

bool UriParts::sameOrigin(const UriParts& other) const {
  return scheme == other.scheme && host == other.host && effectivePort() == other.effectivePort();
}

std::optional<std::vector<std::pair<std::string, std::string>>> UriParts::queryParameters() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  // No query gives an empty list, which differs from the nullopt of a malformed one. Repeated
  // names are kept in order.
  if (!query) return pairs;
  auto parsed = urls::parse_query(*query);
  if (!parsed) return std::nullopt;
  for (const auto& param : *parsed) {
    const urls::decode_view key = *param.key;
    const urls::decode_view value = *param.value;
    pairs.emplace_back(std::string(key.begin(), key.end()), std::string(value.begin(), value.end()));
  }
  return pairs;
}

std::optional<UriParts> parseUri(std::string_view text) {
  // The view refers to text, so each part kept is copied.
  auto parsed = urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const urls::url_view& uri = *parsed;
  UriParts parts;
  parts.scheme = asciiLower(uri.scheme());
  parts.hasAuthority = uri.has_authority();
  parts.hasUserInfo = uri.has_userinfo();
  parts.ipv6 = uri.host_type() == urls::host_type::ipv6;
  if (parts.ipv6) {
    parts.host = asciiLower(uri.host_address());
  } else {
    // The host is kept unescaped and written out as it is (originText): a
    // host that needed an escape (a "/" or a control character, say) would
    // name another origin there, and no host name needs one.
    if (uri.encoded_host().find('%') != std::string_view::npos) return std::nullopt;
    const std::string host = uri.host();
    parts.host = asciiLower(host);
  }
  // An empty port text is refused. The wider type lets 65536 be seen as out of range instead of
  // wrapping to 0.
  if (uri.has_port()) {
    const std::string_view portText = uri.port();
    unsigned value = 0;
    auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() || value > 65535) {
      return std::nullopt;
    }
    parts.port = static_cast<std::uint16_t>(value);
  }
  parts.path = std::string(uri.encoded_path());
  if (uri.has_query()) parts.query = std::string(uri.encoded_query());
  parts.hasFragment = uri.has_fragment();
  return parts;
}

// Other 127.x.x.x addresses do not count.
bool isExactLoopbackName(const UriParts& uri) {
  return uri.host == "localhost" || uri.host == "127.0.0.1" || (uri.ipv6 && uri.host == "::1");
}

}  // namespace orvane::account
