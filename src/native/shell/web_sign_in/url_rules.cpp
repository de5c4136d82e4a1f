/*
 * Checks URL, UUID and token texts and splits them without changing a character. validatedWebUrl
 * comes first and yields the parts of a URL; exactQueryItems then works on the query of that
 * result. Every function answers bad input with an empty optional or false and does not throw for
 * it.
 */
#include "native/shell/web_sign_in/url_rules.h"

#include <boost/url/parse.hpp>

#include <cctype>

namespace orvane::shell {
namespace {

// The cast matters: std::isalnum is undefined for a negative char, which a byte above 127 can be.
bool isBase64UrlChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// Five digits at most keep the sum within int (99999), and the range check then refuses values
// such as 70000 or 0.
std::optional<int> portNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

}  // namespace

std::optional<WebUrl> validatedWebUrl(std::string_view text) {
  if (text.size() > kMaxWebUrlBytes) return std::nullopt;
  // Refused anywhere in the text, in a path or query as well, not just before the host.
  if (text.find('@') != std::string_view::npos) return std::nullopt;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& url = *parsed;
  if (url.has_userinfo() || url.has_fragment()) return std::nullopt;
  WebUrl result;
  result.text = std::string(text);
  result.scheme = std::string(url.scheme());
  result.host = std::string(url.encoded_host());
  if (url.has_port()) {
    auto port = portNumber(url.port());
    if (!port) return std::nullopt;
    result.port = port;
  }
  result.path = std::string(url.encoded_path());
  // A bare "?" gives an empty query, which differs from none here; exactQueryItems refuses both.
  if (url.has_query()) result.query = std::string(url.encoded_query());
  return result;
}

std::optional<std::map<std::string, std::string>> exactQueryItems(const WebUrl& url,
                                                                  const std::set<std::string>& names) {
  if (!url.query) return std::nullopt;
  // Any escape would make a decoded item differ from its written form.
  if (url.query->find('%') != std::string::npos) return std::nullopt;
  std::map<std::string, std::string> items;
  std::string_view rest = *url.query;
  std::size_t count = 0;
  // For "a=1&b=2" the first pass takes "a=1" and drops four characters, and the second finds no
  // "&" and ends. A trailing "&" leaves an empty item, which has no "=" and is refused.
  while (true) {
    std::size_t end = rest.find('&');
    std::string_view item = rest.substr(0, end);
    // The first "=" divides name from value, so "a=b=c" gives "b=c" for a.
    std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    ++count;
    if (!items.emplace(std::string(item.substr(0, equals)), std::string(item.substr(equals + 1))).second) {
      return std::nullopt;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Names are unique by now, so an equal count and every name being expected mean that none is
  // absent.
  if (count != names.size()) return std::nullopt;
  for (const auto& [name, value] : items) {
    if (!names.contains(name)) return std::nullopt;
  }
  return items;
}

bool isUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Dashes follow the groups of 8-4-4-4-12: 8, then 8+1+4 = 13, 18 and 23.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

bool isToken43(std::string_view text) {
  if (text.size() != 43) return false;
  for (char c : text) {
    if (!isBase64UrlChar(c)) return false;
  }
  return true;
}

}  // namespace orvane::shell
