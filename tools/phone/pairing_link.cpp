/*
 * Turns a scanned or typed pairing link into its parts and refuses it with a FormatException at
 * the first thing wrong. parsePairingLink passes the link's server through checkedServerOrigin, so
 * a server from a link and one typed by hand obey the same rules.
 */
#include "pairing_link.h"

#include <boost/url/parse.hpp>

#include "core/errors.h"

namespace orvane::phone {
namespace {

constexpr std::size_t kMaxLinkBytes = 2048;
constexpr std::size_t kMaxCodeBytes = 64;

}  // namespace

std::string checkedServerOrigin(const std::string& origin) {
  const auto parsed = boost::urls::parse_absolute_uri(origin);
  if (!parsed || parsed->scheme() != "https" || !parsed->has_authority() || parsed->host().empty() ||
      parsed->has_userinfo() || !(parsed->path().empty() || parsed->path() == "/") || parsed->has_query() ||
      parsed->has_fragment()) {
    throw FormatException("The server must be an https origin such as https://127.0.0.1:8443");
  }
  std::string text = origin;
  if (text.ends_with('/')) text.pop_back();
  return text;
}

PairingLink parsePairingLink(const std::string& link) {
  if (link.size() > kMaxLinkBytes) throw FormatException("The pairing link is too long");
  const auto parsed = boost::urls::parse_absolute_uri(link);
  if (!parsed || parsed->scheme() != "pellidor" || parsed->encoded_host() != "pair") {
    throw FormatException("The link is not a pairing link (pellidor://pair?...)");
  }
  PairingLink result;
  std::optional<std::string> server;
  // The values arrive percent-decoded. A repeated key overwrites the earlier value, and an unknown
  // key is ignored; a missing version is accepted.
  for (const auto& param : parsed->params()) {
    const std::string key = param.key;
    if (key == "code") {
      result.code = param.value;
    } else if (key == "server") {
      server = param.value;
    } else if (key == "hostKey") {
      result.hostKey = param.value;
    } else if (key == "version" && param.value != "1") {
      throw FormatException("The pairing link has an unsupported version");
    }
  }
  if (result.code.empty() || result.code.size() > kMaxCodeBytes) {
    throw FormatException("The pairing link has no valid code");
  }
  if (!server) throw FormatException("The pairing link names no server");
  result.server = checkedServerOrigin(*server);
  // A link may leave the host key out, but an empty one is refused rather than treated as absent.
  if (result.hostKey && result.hostKey->empty()) throw FormatException("The pairing link has an empty host key");
  return result;
}

}  // namespace orvane::phone
